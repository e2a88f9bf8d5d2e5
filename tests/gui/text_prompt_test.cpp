// SPDX-License-Identifier: MIT
#include "gui/text_prompt.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "gui_test_support.h"

namespace korvel::gui {
namespace {

using test::answerNextModal;

// Drives askText through its real modal dialog and compares the return value, the stored string
// and the field's display with a table of cases. Each test first hands answerNextModal a callback
// that types and presses a button or key, and only then calls askText, which opens the dialog the
// callback waits for. What the callback sees is copied into locals of the test and checked after
// askText has returned.
struct Typed {
    std::string initial;
    std::size_t maxLength;
    bool hidden;
    const char* keys;
    bool confirm;
    bool expectedResult;
    std::string expectedText;
    QString expectedDisplay;  // what the field shows after typing
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe a failing case, so it
// must stay in the namespace of Typed.
void PrintTo(const Typed& c, std::ostream* os) {
    *os << "typed \"" << c.keys << "\"" << (c.hidden ? " hidden" : "") << " limit " << c.maxLength
        << (c.confirm ? " OK" : " Cancel");
}

class AskTextTest : public ::testing::TestWithParam<Typed> {
  protected:
    // Qt needs an application object before a widget is created.
    void SetUp() override { test::guiApp(); }
};

TEST_P(AskTextTest, StoresWhatWasTypedWithinTheLimitOnlyOnOk) {
    const Typed& c = GetParam();
    std::string text = c.initial;
    QString caption, prompt, display, initialShown;
    answerNextModal<TextPromptDialog>([&](TextPromptDialog* dialog) {
        caption = dialog->windowTitle();
        prompt = dialog->promptLabel()->text();
        initialShown = dialog->field()->text();
        // Without this the keys would be added to the proposed value, giving "9600098304" in the
        // first case.
        dialog->field()->clear();
        QTest::keyClicks(dialog->field(), c.keys);
        // displayText gives the masked characters of a hidden field, whereas text would give
        // "secret" itself.
        display = dialog->field()->displayText();
        (c.confirm ? dialog->okButton() : dialog->cancelButton())->click();
    });
    const bool result = askText(nullptr, "Enter Clock Offset", "See the manual for explanation",
                                text, c.maxLength, c.hidden);
    EXPECT_EQ(caption, "Enter Clock Offset");
    EXPECT_EQ(prompt, "See the manual for explanation");
    EXPECT_EQ(initialShown, QString::fromStdString(c.initial));
    EXPECT_EQ(display, c.expectedDisplay);
    EXPECT_EQ(result, c.expectedResult);
    EXPECT_EQ(text, c.expectedText);
}

INSTANTIATE_TEST_SUITE_P(Cases, AskTextTest,
                         ::testing::Values(
                             // Plain entry replaces the proposed value.
                             Typed{"96000", 128, false, "98304", true, true, "98304", "98304"},
                             // Hidden input shows one '*' per typed character; the text is stored.
                             Typed{"", 128, true, "secret", true, true, "secret", "******"},
                             // At most maxLength - 1 characters are kept.
                             Typed{"", 5, false, "123456789", true, true, "1234", "1234"},
                             // Cancel leaves the text as it was, whatever was typed.
                             Typed{"96000", 128, false, "12", false, false, "96000", "12"}));

TEST(AskTextEscapeTest, EscapeCancelsAndKeepsTheText) {
    test::guiApp();
    std::string text = "keep";
    answerNextModal<TextPromptDialog>([](TextPromptDialog* dialog) {
        QTest::keyClicks(dialog->field(), "x");
        // The key goes to the dialog, not the field, after "x" has already changed the field.
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_FALSE(askText(nullptr, "Caption", "Prompt", text, 128, false));
    EXPECT_EQ(text, "keep");
}

}  // namespace
}  // namespace korvel::gui
