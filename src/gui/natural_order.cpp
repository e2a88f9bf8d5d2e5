// SPDX-License-Identifier: MIT
#include "gui/natural_order.h"

#include <QStringView>

namespace korvel::gui {
namespace {

// The runs of digits at a[i] and b[j] compared as the numbers they are;
// i and j move past them.
int compareNumbers(const QString& a, qsizetype& i, const QString& b, qsizetype& j) {
    qsizetype fromA = i;
    qsizetype fromB = j;
    while (i < a.size() && a[i].isDigit()) ++i;
    while (j < b.size() && b[j].isDigit()) ++j;
    // Leading zeros say nothing about the number.
    while (fromA + 1 < i && a[fromA] == u'0') ++fromA;
    while (fromB + 1 < j && b[fromB] == u'0') ++fromB;
    const QStringView numberA = QStringView(a).mid(fromA, i - fromA);
    const QStringView numberB = QStringView(b).mid(fromB, j - fromB);
    if (numberA.size() != numberB.size()) return numberA.size() < numberB.size() ? -1 : 1;
    return numberA.compare(numberB);
}

}  // namespace

int naturalCompare(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            if (const int c = compareNumbers(a, i, b, j); c != 0) return c;
            continue;
        }
        const QChar x = a[i].toCaseFolded();
        const QChar y = b[j].toCaseFolded();
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    return (i < a.size()) - (j < b.size());
}

}  // namespace korvel::gui
