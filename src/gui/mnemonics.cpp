// SPDX-License-Identifier: MIT
#include "gui/mnemonics.h"

namespace korvel::gui {

QChar mnemonicOf(const QString& caption) {
    // Stops one short of the end, so a '&' that closes the caption marks nothing.
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != u'&') continue;
        if (caption[i + 1] != u'&') return caption[i + 1].toLower();
        ++i;  // "&&" is a '&' of the text
    }
    return {};
}

QString withMnemonic(const QString& caption, QString& taken) {
    if (const QChar marked = mnemonicOf(caption); !marked.isNull()) {
        taken += marked;
        return caption;
    }
    auto free = [&](qsizetype i) {
        return caption[i].isLetterOrNumber() && !taken.contains(caption[i].toLower());
    };
    qsizetype at = -1;
    // With "s" taken, "Save As" passes over the S, finds the A at index 5 and becomes "Save &As".
    for (qsizetype i = 0; i < caption.size() && at < 0; ++i)
        if ((i == 0 || caption[i - 1] == u' ') && free(i)) at = i;
    // Searches only when no word start was free: with "sa" taken, the same caption gets its v, as
    // "Sa&ve As".
    for (qsizetype i = 0; i < caption.size() && at < 0; ++i)
        if (free(i)) at = i;
    if (at < 0) return caption;
    taken += caption[at].toLower();
    QString marked = caption;
    marked.insert(at, u'&');
    return marked;
}

}  // namespace korvel::gui
