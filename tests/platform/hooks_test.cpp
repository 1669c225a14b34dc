// Message boxes: the icon tells a failure from a notice, and paths are never broken inside a name.
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

#include "platform/hooks.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {
int Chars(const QString& s) { return int(s.size()); }
}  // namespace

TEST(MessageWrapTest, LinesBreakAtBlanksAndInsidePathsOnlyAfterASlash) {
    struct Case {
        QString text;
        int width;
        QStringList lines;
    } cases[] = {
        // Short enough: one line, as it is.
        {"Cannot open movie /data/a.avi: it is damaged", 80, {"Cannot open movie /data/a.avi: it is damaged"}},
        // Blanks inside folder names hold; the path breaks after a "/".
        {"Cannot open movie /home/ann/My Movies/run 2/cells.avi: it is damaged", 30,
         {"Cannot open movie /home/ann/", "My Movies/run 2/cells.avi: it", "is damaged"}},
        // Hyphens hold too; a name longer than a line stands alone.
        {"Cannot write /tmp/a-very-long-folder-name/x.jpg now", 12,
         {"Cannot write", "/tmp/", "a-very-long-folder-name/", "x.jpg now"}},
        // Quoted: the path runs to the closing quote, blanks in the file name included.
        {"The workbook was written to \"/lab/day 1/Tarnix_cell one.xlsx\"; no program", 34,
         {"The workbook was written to \"/lab/", "day 1/Tarnix_cell one.xlsx\"; no", "program"}},
        // Line ends of the text stay; words outside paths break at blanks as usual.
        {"2 movies could not be evaluated:\n/d/a b/x.avi: cut short\n/d/y.avi: no frames", 14,
         {"2 movies could", "not be", "evaluated:", "/d/a b/x.avi:", "cut short", "/d/y.avi: no", "frames"}},
        // A "/" inside a word or standing alone is no path.
        {"either and/or this / that", 9, {"either", "and/or", "this /", "that"}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(WrapMessageLines(k.text, Chars, k.width), k.lines) << k.text.toStdString();
}

TEST(MessageBoxTest, IconFollowsTheKindAndTheTextIsPlain) {
    struct Case {
        MessageKind kind;
        QMessageBox::Icon icon;
    } cases[] = {{MessageKind::Information, QMessageBox::Information},
                 {MessageKind::Warning, QMessageBox::Warning},
                 {MessageKind::Critical, QMessageBox::Critical}};
    for (const Case& k : cases) {
        std::unique_ptr<QMessageBox> box(NewMessageBox("<b>not bold</b> /a/b", k.kind));
        EXPECT_EQ(box->icon(), k.icon);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), "<b>not bold</b> /a/b");
    }
    // Headless, the kinds are recorded with the messages.
    TakeMessages();
    ShowMessage("done");
    ShowWarning("look");
    ShowError("failed");
    QList<MessageKind> kinds;
    EXPECT_EQ(TakeMessages(&kinds), QStringList({"done", "look", "failed"}));
    EXPECT_EQ(kinds, QList<MessageKind>({MessageKind::Information, MessageKind::Warning, MessageKind::Critical}));
}

// Headless, a question takes the prepared answer, No when there is none; a save dialog for an output
// asks again, saying why, when the folder chosen takes no new file.
TEST(DialogHooksTest, QuestionsAndOutputNamesTakePreparedAnswers) {
    SetHeadlessHooks(true);
    TakeMessages();
    PrepareQuestionAnswer(true);
    PrepareQuestionAnswer(false);
    EXPECT_TRUE(AskYesNo("Replace?"));
    EXPECT_FALSE(AskYesNo("Replace again?"));
    EXPECT_FALSE(AskYesNo("Nobody answers?"));
    QList<MessageKind> kinds;
    EXPECT_EQ(TakeMessages(&kinds), QStringList({"Replace?", "Replace again?", "Nobody answers?"}));
    EXPECT_EQ(kinds, QList<MessageKind>(3, MessageKind::Warning));

    QTemporaryDir dir;
    QFile plain(dir.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString bad = dir.filePath("plain/x.jpg"), good = dir.filePath("x.jpg");
    PrepareDialogAnswer(bad);
    PrepareDialogAnswer(good);
    EXPECT_EQ(AskOutputFileName(nullptr, "Save", good, "*.jpg", {}), good);
    EXPECT_EQ(TakeMessages(), QStringList{"Cannot save to \"" + bad + "\": " + QString::fromLocal8Bit(strerror(ENOTDIR)) +
                                          ".\nChoose another name."});
    TakeDialogProposals();
}
