// The site list window on real widgets: opened by a window's entry button
// through the main menu, run modally, edited, closed; the site file on disk
// and the connect fields of the window that opened it.
#include "app/MainMenu.h"
#include "app/MainWindow.h"
#include "app/SearchWindow.h"
#include "live/Main_Dialog.h"
#include "playback/SearchDialog.h"
#include "live/TwoFaceButton.h"
#include "platform/site_file_io.h"
#include "protocol/site_file.h"
#include "session/settings.h"
#include "sitelist/SiteEntryController.h"
#include "sitelist/SiteEntryDialog.h"
#include "sitelist/SiteEntryWindow.h"
#include "support/file_size_limit.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::waitUntil;

std::string fileBytes(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

void writeBytes(const std::string& path, const std::string& bytes) {
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << "cannot write " << path;
    ASSERT_EQ(f.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size())) << path;
}

// What is at path, as far as a user could lose it: a file's bytes, a link's
// target, a folder's names.
std::string fingerprint(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return "nothing";
    if (S_ISLNK(st.st_mode)) return "link to " + std::filesystem::read_symlink(path).string();
    if (S_ISFIFO(st.st_mode)) return "FIFO";
    if (S_ISDIR(st.st_mode)) {
        std::string names = "folder:";
        for (const auto& e : std::filesystem::directory_iterator(path)) names += " " + e.path().filename().string();
        return names;
    }
    return "file: " + fileBytes(path);
}

// The sites a file holds, read as the list reads them; whole when a file was
// there and read without damage.
struct ReadBack {
    sitefile::Table table;
    bool whole = false;
    std::string why;
};
ReadBack readBack(const std::string& file) {
    const platform::SiteFileRead r = platform::readSiteFile(file, sitefile::kMaxFileBytes);
    sitefile::Damage damage;
    ReadBack out{sitefile::decode(r.bytes, settings::siteFileScramble, &damage), r.opened && r.whole && !damage.any(),
                 r.why};
    if (damage.any()) out.why = damage.notes.front();
    return out;
}

struct Site {
    QString name, ipDns, port, id, pwd;
};

QStringList fields(Main_Dialog* d) {
    return {d->m_textField_IPDNS->text(), d->m_textField_Port->text(), d->m_textField_ID->text(),
            d->m_textField_Pwd->text()};
}

class SiteList : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        setenv("XDG_DATA_HOME", home.path().toLocal8Bit().constData(), 1);
        path = platform::siteFilePath();
    }

    void saveSites(const std::vector<std::pair<int, Site>>& rows) {
        sitefile::Table t;
        for (const auto& [r, s] : rows) {
            const QString v[] = {s.name, s.ipDns, s.port, s.id, s.pwd};
            for (int c = 0; c < 5; ++c) t.columns[size_t(c)][size_t(r)] = v[c].toStdString();
        }
        std::string why;
        ASSERT_TRUE(platform::makeSiteFolder(path, &why)) << why;
        const platform::SiteFileSave r = platform::saveSiteFile(path, sitefile::encode(t, settings::siteFileScramble));
        ASSERT_TRUE(r.ok) << r.why;
    }
    sitefile::Table savedSites() const { return readBack(path).table; }

    // Presses the entry button of dlg and runs act on the site list window
    // once it runs modally; true when the window then closed and went away.
    bool openAndDo(Main_Dialog* dlg, const std::function<void(SiteEntryWindow*)>& act) {
        bool acted = false;
        QPointer<SiteEntryWindow> seen;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* w = qobject_cast<SiteEntryWindow*>(QApplication::activeModalWidget());
            if (!w || acted) return;
            acted = true;
            seen = w;
            act(w);
        });
        poll.start(5);
        QTest::mouseClick(dlg->m_entryAndSetupButton, Qt::LeftButton);
        // Long enough for a sanitized build on a busy machine that reads a
        // 16 MiB file.
        const bool ok = waitUntil([&] { return acted && !menu.siteEntryWindow() && !seen; }, 30000);
        poll.stop();
        return ok;
    }

    static SiteEntryController* model(SiteEntryWindow* w) { return w->m_dlg->m_tableViewController; }
    static QTableView* table(SiteEntryWindow* w) { return model(w)->m_tableView; }

    static QLabel* notice(SiteEntryWindow* w) { return w->findChild<QLabel*>("m_readNotice"); }

    // Opens a cell's editor as a user does: click, double-click.
    static QLineEdit* startEdit(SiteEntryWindow* w, int row, int col) {
        QTableView* t = table(w);
        const QModelIndex at = t->model()->index(row, col);
        t->scrollTo(at);
        const QPoint p = t->visualRect(at).center();
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, p);
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, p);
        auto* editor = qobject_cast<QLineEdit*>(t->indexWidget(at));
        if (editor) {
            EXPECT_EQ(editor->echoMode(), col == 4 ? QLineEdit::Password : QLineEdit::Normal);
            editor->selectAll();
        }
        return editor;
    }
    static void commit(QLineEdit* editor) {
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();  // the table commits a Return on its next turn
    }
    // Types text into a cell: double-click, type, Enter.
    static void typeInto(SiteEntryWindow* w, int row, int col, const QString& text, bool doCommit = true) {
        QLineEdit* editor = startEdit(w, row, col);
        ASSERT_NE(editor, nullptr) << "no editor at " << row << "," << col;
        QTest::keyClicks(editor, text);
        if (doCommit) commit(editor);
    }
    // Pastes text into a cell with the keyboard: double-click, Ctrl+V, Enter.
    static void pasteInto(SiteEntryWindow* w, int row, int col, const QString& text) {
        QLineEdit* editor = startEdit(w, row, col);
        ASSERT_NE(editor, nullptr) << "no editor at " << row << "," << col;
        QGuiApplication::clipboard()->setText(text);
        QTest::keySequence(editor, QKeySequence::Paste);
        commit(editor);
    }

    QTemporaryDir home;
    std::string path;
    MainMenu menu;
};

const Site kShop{"Shop", "rec.example", "6001", "guest", "s3cret-pw"};
const Site kDepot{"Склад 倉庫", "192.0.2.7", "5445", "ruvok", "pässwörd"};

TEST_F(SiteList, OpensFromTheEntryButtonWithTheSavedSitesAndStarsForPasswords) {
    testsupport::LogCapture log;
    saveSites({{0, kShop}, {99, kDepot}});
    const std::string before = sitefile::encode(savedSites(), settings::siteFileScramble);
    MainWindow* a = menu.newWindow();

    // The window is made and registered at once; it runs modally after the
    // start timer's first tick.
    const bool ok = openAndDo(a->dialog(), [&](SiteEntryWindow* w) {
        EXPECT_EQ(menu.siteEntryWindow(), w);
        EXPECT_FALSE(model(w)->timerRunning());
        QTableView* t = table(w);
        ASSERT_EQ(t->model(), model(w));
        EXPECT_EQ(t->model()->rowCount(), 100);
        QStringList titles;
        for (int c = 0; c < t->model()->columnCount(); ++c) titles << t->model()->headerData(c, Qt::Horizontal).toString();
        EXPECT_EQ(titles, (QStringList{"Name", "IP/DNS", "Port", "ID", "Password"}));
        auto cell = [&](int r, int c) { return t->model()->index(r, c).data().toString(); };
        EXPECT_EQ((QStringList{cell(0, 0), cell(0, 1), cell(0, 2), cell(0, 3), cell(0, 4)}),
                  (QStringList{"Shop", "rec.example", "6001", "guest", "*********"}));
        EXPECT_EQ(cell(99, 0), kDepot.name);
        EXPECT_EQ(cell(99, 4), "********");  // one star per character, not per byte
        EXPECT_EQ(cell(50, 1), "");
        // A title that is none of the five shows nothing and takes no edit.
        EXPECT_FALSE(model(w)->objectValueForTableColumn("Address", 0).isValid());
        EXPECT_FALSE(model(w)->objectValueForTableColumn("Name", 100).isValid());
        model(w)->setObjectValue("x", "Address", 0);
        // A second request while it is open loads nothing.
        menu.setSiteEntryOpened(true);
        int lists = 0;
        for (QWidget* tl : QApplication::topLevelWidgets()) lists += qobject_cast<SiteEntryWindow*>(tl) ? 1 : 0;
        EXPECT_EQ(lists, 1);
        w->close();  // the close button: saves, hands nothing over
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(fields(a->dialog()), (QStringList{"127.0.0.1", "5445", "ruvok", ""}));
    EXPECT_EQ(menu.SiteEntryOwner(), a->dialog());  // no hand-off: the owner stays
    EXPECT_FALSE(menu.isSiteEntryOpened());
    EXPECT_EQ(sitefile::encode(savedSites(), settings::siteFileScramble), before);
    EXPECT_TRUE(log.has("run Modal"));
    EXPECT_TRUE(log.has("SiteEntryWindow :: dealloc"));
    log.expectNowhere("s3cret-pw");
}

TEST_F(SiteList, FirstStartMakesThePrivateFolderAndSavesAnEmptyList) {
    MainWindow* a = menu.newWindow();
    ASSERT_TRUE(openAndDo(a->dialog(), [&](SiteEntryWindow* w) {
        EXPECT_EQ(table(w)->model()->index(0, 0).data().toString(), "");
        QTest::keyClick(w, Qt::Key_Escape);  // Escape closes it too, and saves
    }));
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((home.path().toStdString() + "/Velto Client for MAC").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_size > 0, true);
    EXPECT_EQ(savedSites(), sitefile::Table{});
    EXPECT_FALSE(menu.IsSelected());
}

TEST_F(SiteList, TypedCellsAreSavedOnCloseAndShownOnTheNextOpen) {
    testsupport::LogCapture log;
    saveSites({{0, kShop}, {1, kDepot}});
    MainWindow* a = menu.newWindow();
    ASSERT_TRUE(openAndDo(a->dialog(), [&](SiteEntryWindow* w) {
        typeInto(w, 1, 4, "");  // opened and committed as it was: the password stays
        typeInto(w, 3, 0, "Kiosk");
        typeInto(w, 3, 1, "kiosk.example");
        typeInto(w, 3, 3, "ruvok");
        typeInto(w, 3, 4, "typed-secret");
        EXPECT_EQ(table(w)->model()->index(3, 4).data().toString(), "************");
        typeInto(w, 0, 4, "new-pw");  // replaces the stored password
        // Still being edited when the close button is pressed: kept as typed.
        typeInto(w, 3, 2, "7001", false);
        w->close();
    }));
    const sitefile::Table t = savedSites();
    EXPECT_EQ(t.columns[0][3], "Kiosk");
    EXPECT_EQ(t.columns[1][3], "kiosk.example");
    EXPECT_EQ(t.columns[2][3], "7001");
    EXPECT_EQ(t.columns[3][3], "ruvok");
    EXPECT_EQ(t.columns[4][3], "typed-secret");
    EXPECT_EQ(t.columns[4][0], "new-pw");
    EXPECT_EQ(t.columns[4][1], kDepot.pwd.toStdString());
    EXPECT_EQ(t.columns[0][0], "Shop");

    ASSERT_TRUE(openAndDo(a->dialog(), [&](SiteEntryWindow* w) {
        EXPECT_EQ(table(w)->model()->index(3, 1).data().toString(), "kiosk.example");
        EXPECT_EQ(table(w)->model()->index(3, 4).data().toString(), "************");
        w->close();
    }));
    log.expectNowhere("typed-secret");
    log.expectNowhere("new-pw");
}

TEST_F(SiteList, SelectHandsThePickToTheWindowThatOpenedTheList) {
    testsupport::LogCapture log;
    saveSites({{0, kShop}, {5, kDepot}});
    MainWindow* a = menu.newWindow();
    MainWindow* b = menu.newWindow();
    SearchWindow* s = menu.search();
    const QStringList untouched{"127.0.0.1", "5445", "ruvok", ""};
    struct Case {
        const char* what;
        Main_Dialog* opener;
        int row;  // -1: none selected
        QStringList expect;
    } cases[] = {
        {"second main window, row 5", b->dialog(), 5, {kDepot.ipDns, kDepot.port, kDepot.id, kDepot.pwd}},
        {"search window, row 0", s->m_dlg(), 0, {kShop.ipDns, kShop.port, kShop.id, kShop.pwd}},
        {"first main window, no row", a->dialog(), -1, {"", "", "", ""}},
    };
    for (const Case& c : cases) {
        for (Main_Dialog* d : {a->dialog(), b->dialog(), static_cast<Main_Dialog*>(s->m_dlg())})
            d->setConnInfo(untouched[0], untouched[1], untouched[2], untouched[3]);
        ASSERT_TRUE(openAndDo(c.opener, [&](SiteEntryWindow* w) {
            if (c.row >= 0) table(w)->selectRow(c.row);
            QTest::mouseClick(w->m_dlg->m_selectButton, Qt::LeftButton);
        })) << c.what;
        EXPECT_EQ(fields(c.opener), c.expect) << c.what;
        for (Main_Dialog* d : {a->dialog(), b->dialog(), static_cast<Main_Dialog*>(s->m_dlg())})
            if (d != c.opener) {
                EXPECT_EQ(fields(d), untouched) << c.what;
            }
        EXPECT_EQ(menu.SiteEntryOwner(), nullptr) << c.what;
        EXPECT_FALSE(menu.IsSelected()) << c.what;
        EXPECT_EQ(menu.Name(), c.row == 5 ? kDepot.name : c.row == 0 ? kShop.name : "") << c.what;
    }
    EXPECT_TRUE(log.hasLine("Selected Row : 5"));
    EXPECT_TRUE(log.hasLine("Selected Row : -1"));
    log.expectNowhere("s3cret-pw");
    log.expectNowhere("pässwörd");
    // Every close saved the list as it was.
    EXPECT_EQ(savedSites().columns[1][5], kDepot.ipDns.toStdString());
}

TEST_F(SiteList, PickForAWindowThatGotConnectedMeanwhileIsDropped) {
    saveSites({{0, kShop}});
    MainWindow* a = menu.newWindow();
    ASSERT_TRUE(openAndDo(a->dialog(), [&](SiteEntryWindow* w) {
        table(w)->selectRow(0);
        a->dialog()->m_isConnected = 1;
        QTest::mouseClick(w->m_dlg->m_selectButton, Qt::LeftButton);
    }));
    a->dialog()->m_isConnected = 0;
    EXPECT_EQ(fields(a->dialog()), (QStringList{"127.0.0.1", "5445", "ruvok", ""}));
    EXPECT_EQ(menu.SiteEntryOwner(), nullptr);
    EXPECT_FALSE(menu.IsSelected());
}

// A save that fails keeps the list open once, with its edits, to say so, and
// leaves the old file as it was; the next close tries once more and closes.
TEST_F(SiteList, ASaveThatFailsIsShownInTheListAndLeavesTheOldFile) {
    testsupport::LogCapture log;
    const QString folder = home.path() + "/Velto Client for MAC";
    auto names = [&] { return QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System); };
    struct Case {
        const char* what;
        bool damaged;     // the old file was not read whole: it is to be kept aside
        bool select;      // closed by Select, with row 0 picked
        bool failsAgain;  // the disk is still full at the second close
    } cases[] = {
        {"a full disk, room again at the second close", false, true, false},
        {"a full disk at both closes", false, false, true},
        {"a damaged file to keep aside, a full disk", true, false, false},
    };
    MainWindow* a = menu.newWindow();
    for (const Case& c : cases) {
        std::filesystem::remove_all(folder.toStdString());
        saveSites({{0, kShop}});
        if (c.damaged) {
            std::string bytes = fileBytes(path);
            bytes[0] = char(bytes[0] ^ 0x80);  // "Shop" no longer UTF-8
            writeBytes(path, bytes);
        }
        const std::string before = fileBytes(path);
        const QStringList namesBefore = names();
        a->dialog()->setConnInfo("127.0.0.1", "5445", "ruvok", "");
        ASSERT_TRUE(openAndDo(a->dialog(), [&](SiteEntryWindow* w) {
            typeInto(w, 0, 4, "kept-secret");
            if (c.select) table(w)->selectRow(0);
            {
                // A full disk: the new list does not fit (the file size limit stands in).
                const testsupport::FileSizeLimit full(100);
                ASSERT_TRUE(full.ok());
                if (c.select)
                    QTest::mouseClick(w->m_dlg->m_selectButton, Qt::LeftButton);
                else
                    w->close();
            }
            EXPECT_EQ(menu.siteEntryWindow(), w) << c.what;
            EXPECT_TRUE(w->isVisible()) << c.what;
            auto* failed = w->findChild<QLabel*>("m_saveNotice");
            ASSERT_NE(failed, nullptr);
            EXPECT_TRUE(failed->isVisible()) << c.what;
            EXPECT_TRUE(failed->text().startsWith("The site list could not be saved (File too large). The saved list "
                                                  "is as it was, and your edits are still shown."))
                << c.what << ": " << failed->text().toStdString();
            EXPECT_EQ(table(w)->model()->index(0, 4).data(Qt::EditRole).toString(), "kept-secret") << c.what;
            EXPECT_EQ(fileBytes(path), before) << c.what;
            EXPECT_EQ(names(), namesBefore) << c.what;  // nothing kept aside, no temporary file
            std::optional<testsupport::FileSizeLimit> stillFull;
            if (c.failsAgain) {
                ASSERT_TRUE(stillFull.emplace(100).ok());
            }
            w->close();
        })) << c.what;
        if (c.failsAgain) {
            EXPECT_EQ(fileBytes(path), before) << c.what;
            EXPECT_EQ(names(), namesBefore) << c.what;
        } else {
            const ReadBack r = readBack(path);
            EXPECT_TRUE(r.whole) << c.what << ": " << r.why;
            EXPECT_EQ(r.table.columns[4][0], "kept-secret") << c.what;
            EXPECT_EQ(fileBytes(path + ".unreadable"), c.damaged ? before : "") << c.what;
        }
        // The pick goes to the window that opened the list when the list closes.
        EXPECT_EQ(fields(a->dialog()),
                  c.select ? (QStringList{kShop.ipDns, kShop.port, kShop.id, "kept-secret"})
                           : (QStringList{"127.0.0.1", "5445", "ruvok", ""}))
            << c.what;
    }
    EXPECT_TRUE(log.has("Site list not saved: cannot write"));
    log.expectNowhere("kept-secret");
}

// Damaged site files, as a crash, a disk error, another program or an old
// build leave them. Each is kept aside, as it was, at the first save; the
// good sites of a file with one bad value are still there.
TEST_F(SiteList, ADamagedSiteFileIsKeptAsideAndNeverWrittenOver) {
    testsupport::LogCapture log;
    const QString R = QString(QChar(0xFFFD));
    sitefile::Table good;
    const Site rows[] = {kShop, kDepot};
    for (int r = 0; r < 2; ++r) {
        const QString v[] = {rows[r].name, rows[r].ipDns, rows[r].port, rows[r].id, rows[r].pwd};
        for (int c = 0; c < 5; ++c) good.columns[size_t(c)][size_t(r * 99)] = v[c].toStdString();
    }
    // Row 50's name holds "@", which a case replaces with raw bytes.
    good.columns[0][49] = "Bad@Name";
    const std::string text = sitefile::compose(good);
    auto scrambled = [](std::string t) {
        sitefile::scramble(t, settings::siteFileScramble);
        return t;
    };
    std::string badByte = text;
    badByte.replace(badByte.find('@'), 1, "\xFF");
    std::string flippedTab = text;  // the TAB after row 50's name, with bit 6 flipped: 98 TABs in the line
    flippedTab[flippedTab.find("Bad@Name") + 8] = 'I';
    std::string lineBreak = text;
    lineBreak.replace(lineBreak.find('@'), 1, "\n");
    std::string cutLetter = text;  // the file ends with row 100's password, "pässwörd"
    ASSERT_EQ(cutLetter.substr(cutLetter.size() - 4), "\xC3\xB6rd");
    cutLetter.resize(cutLetter.size() - 3);  // inside "ö"
    const std::string folder = home.path().toStdString() + "/Velto Client for MAC";

    struct Case {
        const char* what;
        std::function<void()> make;
        bool sitesRead;
        int row, col;  // a cell that shows what was read, and its stored value
        QString value;
    } cases[] = {
        {"a 0xFF byte in one name", [&] { writeBytes(path, scrambled(badByte)); }, true, 49, 0, "Bad" + R + "Name"},
        {"a cut inside a letter", [&] { writeBytes(path, scrambled(cutLetter)); }, true, 99, 4, "pässw" + R},
        // Row 100's name comes up to row 99: shown, but not written over.
        {"a TAB damaged into another byte", [&] { writeBytes(path, scrambled(flippedTab)); }, true, 98, 0,
         kDepot.name},
        {"a lone LF inside a name", [&] { writeBytes(path, scrambled(lineBreak)); }, true, 49, 0, "Bad Name"},
        {"a file over 16 MiB", [&] { writeBytes(path, std::string(size_t(sitefile::kMaxFileBytes) + 1, 'x')); },
         false, 0, 0, ""},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false, 0, 0, ""},
        {"a link to nothing", [&] { ASSERT_EQ(::symlink("../synced/sites.kwi", path.c_str()), 0); }, false, 0, 0, ""},
        {"a folder in its place",
         [&] {
             ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
             writeBytes(path + "/notes.txt", "kept");
         },
         false, 0, 0, ""},
    };
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    MainWindow* a = menu.newWindow();
    std::vector<std::pair<std::string, std::string>> kept;  // aside name, original
    for (const Case& c : cases) {
        std::filesystem::remove_all(path);
        c.make();
        const std::string original = fingerprint(path);
        const std::string aside = path + ".unreadable" + (kept.empty() ? "" : "." + std::to_string(kept.size() + 1));
        QStringList shown;
        ASSERT_TRUE(openAndDo(a->dialog(), [&](SiteEntryWindow* w) {
            EXPECT_TRUE(notice(w)->isVisible()) << c.what;
            EXPECT_TRUE(notice(w)->text().contains(QString::fromStdString(aside))) << c.what << ": "
                                                                                   << notice(w)->text().toStdString();
            QAbstractItemModel* m = table(w)->model();
            EXPECT_EQ(m->index(0, 0).data().toString(), c.sitesRead ? kShop.name : "") << c.what;
            EXPECT_EQ(m->index(c.row, c.col).data(Qt::EditRole).toString(), c.value) << c.what;
            for (int col = 0; col < 5; ++col) shown << m->index(0, col).data(Qt::EditRole).toString();
            w->close();
        })) << c.what;
        EXPECT_EQ(fingerprint(aside), original) << c.what;
        EXPECT_TRUE(log.has("kept as " + aside)) << c.what;
        // The list was saved as it was shown, and reads whole.
        const ReadBack r = readBack(path);
        EXPECT_TRUE(r.whole) << c.what << ": " << r.why;
        EXPECT_EQ(QString::fromStdString(r.table.columns[4][0]), shown.value(4)) << c.what;
        // Told once: the next open finds a whole file.
        ASSERT_TRUE(openAndDo(a->dialog(), [&](SiteEntryWindow* w) {
            EXPECT_FALSE(notice(w)->isVisible()) << c.what;
            w->close();
        })) << c.what;
        kept.emplace_back(aside, original);
    }
    // No later one replaced an earlier one.
    for (const auto& [aside, original] : kept) EXPECT_EQ(fingerprint(aside), original) << aside;
    log.expectNowhere("s3cret-pw");
    log.expectNowhere("pässw");
}

TEST_F(SiteList, AFileThatCannotBeKeptAsideIsNotWrittenOver) {
    testsupport::LogCapture log;
    saveSites({{0, kShop}});
    std::string bytes = fileBytes(path);
    bytes[0] = char(bytes[0] ^ 0x80);  // "Shop" no longer UTF-8
    writeBytes(path, bytes);
    // Every name to keep it aside is taken by an earlier one.
    writeBytes(path + ".unreadable", "earlier");
    for (int n = 2; n <= 99; ++n) writeBytes(path + ".unreadable." + std::to_string(n), "earlier");
    MainWindow* a = menu.newWindow();
    ASSERT_TRUE(openAndDo(a->dialog(), [&](SiteEntryWindow* w) {
        EXPECT_TRUE(notice(w)->text().contains("this list is not saved")) << notice(w)->text().toStdString();
        typeInto(w, 1, 0, "Depot");
        w->close();
    }));
    EXPECT_EQ(fileBytes(path), bytes);
    EXPECT_EQ(fileBytes(path + ".unreadable.99"), "earlier");
    EXPECT_TRUE(log.has("Site list not saved: every name to keep " + path + " aside is taken"));
}

// A value of a megabyte is cut to what a cell holds where it is read, so the
// table and its drawing never see more than that.
TEST_F(SiteList, ALongValueOpensTheListWithoutFreezingIt) {
    testsupport::LogCapture log;
    std::string why;
    ASSERT_TRUE(platform::makeSiteFolder(path, &why)) << why;
    const size_t bytes = size_t(1) << 20;
    sitefile::Table t;
    t.columns[0][0] = kShop.name.toStdString();
    t.columns[0][2] = "@";
    std::string text = sitefile::compose(t);
    text.replace(text.find('@'), 1, std::string(bytes, 'n'));
    sitefile::scramble(text, settings::siteFileScramble);
    writeBytes(path, text);
    const QString cut(qsizetype(sitefile::kValueBytes), QLatin1Char('n'));
    MainWindow* a = menu.newWindow();
    ASSERT_TRUE(openAndDo(a->dialog(), [&](SiteEntryWindow* w) {
        EXPECT_TRUE(w->isVisible());
        QAbstractItemModel* m = table(w)->model();
        ASSERT_EQ(m->rowCount(), 100);
        ASSERT_EQ(m->columnCount(), 5);
        // Two values were read, the long one cut; every other cell is empty.
        QStringList values;
        for (int row = 0; row < 100; ++row)
            for (int col = 0; col < 5; ++col)
                if (const QString v = m->index(row, col).data(Qt::EditRole).toString(); !v.isEmpty()) values << v;
        EXPECT_EQ(values, (QStringList{kShop.name, cut}));
        EXPECT_EQ(notice(w)->text().section('.', 0, 0),
                  "The saved site list could not be read whole (row 3, Name: 1048576 bytes, cut to 259)");
        w->grab();  // every visible cell drawn
        w->close();
    }));
    EXPECT_TRUE(log.has("run Modal"));
    EXPECT_TRUE(log.has("row 3, Name: 1048576 bytes, cut to 259"));
    // The list is saved as shown; the file as it was is kept aside.
    const ReadBack r = readBack(path);
    EXPECT_TRUE(r.whole) << r.why;
    EXPECT_EQ(QString::fromStdString(r.table.columns[0][2]), cut);
    EXPECT_EQ(fileBytes(path + ".unreadable"), text);
}

TEST_F(SiteList, PastedTabsAndLineBreaksBecomeSpaces) {
    saveSites({{0, kShop}});
    const QString e300(300, QChar(0xE9)), e129(129, QChar(0xE9));  // é: two bytes each
    const struct {
        int row, col;
        QString pasted, kept;
    } cases[] = {
        {1, 0, "a\tb", "a b"},
        {1, 1, "rec\r\n.example", "rec  .example"},
        {1, 3, "gu\nest", "gu est"},
        {1, 4, "pw\tpart", "pw part"},
        {2, 0, e300, e129},  // cut between letters to what a field carries
    };
    MainWindow* a = menu.newWindow();
    ASSERT_TRUE(openAndDo(a->dialog(), [&](SiteEntryWindow* w) {
        for (const auto& c : cases) {
            pasteInto(w, c.row, c.col, c.pasted);
            EXPECT_EQ(table(w)->model()->index(c.row, c.col).data(Qt::EditRole).toString(), c.kept) << c.row << "," << c.col;
        }
        w->close();
    }));
    const ReadBack r = readBack(path);
    EXPECT_TRUE(r.whole) << r.why;
    sitefile::Table expect;
    const QString shop[] = {kShop.name, kShop.ipDns, kShop.port, kShop.id, kShop.pwd};
    for (int col = 0; col < 5; ++col) expect.columns[size_t(col)][0] = shop[col].toStdString();
    for (const auto& c : cases) expect.columns[size_t(c.col)][size_t(c.row)] = c.kept.toStdString();
    EXPECT_EQ(r.table, expect);  // nothing moved to another cell
}

// A site file that is a link (to a synced folder, say) stays that link: the
// save goes to its target, and a damaged target is kept aside beside itself.
TEST_F(SiteList, ALinkedSiteFileStaysALinkAndItsTargetTakesTheSave) {
    const std::string synced = home.path().toStdString() + "/synced", target = synced + "/sites.kwi";
    const std::string link = "../synced/sites.kwi";
    const QString R = QString(QChar(0xFFFD));
    struct Case {
        const char* what;
        std::string badLetter;  // in row 3's name
        QString name;           // as it is read
    } cases[] = {
        {"a target read whole", "-", "Bad-Name"},
        {"a target with a bad byte", "\xFF", "Bad" + R + "Name"},
    };
    std::string why;
    ASSERT_TRUE(platform::makeSiteFolder(path, &why)) << why;
    MainWindow* a = menu.newWindow();
    for (const Case& c : cases) {
        std::filesystem::remove_all(synced);
        std::filesystem::remove(path);
        ASSERT_EQ(::mkdir(synced.c_str(), 0755), 0);
        sitefile::Table t;
        const QString shop[] = {kShop.name, kShop.ipDns, kShop.port, kShop.id, kShop.pwd};
        for (int col = 0; col < 5; ++col) t.columns[size_t(col)][0] = shop[col].toStdString();
        t.columns[0][2] = "Bad@Name";
        std::string text = sitefile::compose(t);
        text.replace(text.find('@'), 1, c.badLetter);
        sitefile::scramble(text, settings::siteFileScramble);
        writeBytes(target, text);
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        ASSERT_EQ(::symlink(link.c_str(), path.c_str()), 0);
        const bool damaged = c.badLetter != "-";

        ASSERT_TRUE(openAndDo(a->dialog(), [&](SiteEntryWindow* w) {
            EXPECT_EQ(notice(w)->isVisible(), damaged) << c.what;
            if (damaged) {
                EXPECT_TRUE(notice(w)->text().contains(QString::fromStdString(target + ".unreadable")))
                    << notice(w)->text().toStdString();
            }
            EXPECT_EQ(table(w)->model()->index(0, 0).data().toString(), kShop.name) << c.what;
            typeInto(w, 1, 0, "Depot");
            w->close();
        })) << c.what;
        EXPECT_EQ(std::filesystem::read_symlink(path), link) << c.what;
        const ReadBack r = readBack(path);
        EXPECT_TRUE(r.whole) << c.what << ": " << r.why;
        EXPECT_EQ(r.table.columns[0][0], "Shop") << c.what;
        EXPECT_EQ(r.table.columns[4][0], kShop.pwd.toStdString()) << c.what;
        EXPECT_EQ(r.table.columns[0][1], "Depot") << c.what;
        EXPECT_EQ(QString::fromStdString(r.table.columns[0][2]), c.name) << c.what;
        struct stat st{};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << c.what;
        EXPECT_EQ(QDir(QString::fromStdString(synced)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                  damaged ? (QStringList{"sites.kwi", "sites.kwi.unreadable"}) : QStringList{"sites.kwi"})
            << c.what;
        if (damaged) {
            EXPECT_EQ(fileBytes(target + ".unreadable"), text) << c.what;
        }
        // The next open reads the saved list through the link, whole.
        ASSERT_TRUE(openAndDo(a->dialog(), [&](SiteEntryWindow* w) {
            EXPECT_FALSE(notice(w)->isVisible()) << c.what;
            EXPECT_EQ(table(w)->model()->index(1, 0).data().toString(), "Depot") << c.what;
            w->close();
        })) << c.what;
        EXPECT_EQ(std::filesystem::read_symlink(path), link) << c.what;
    }
}

TEST_F(SiteList, TheWindowAndItsControllerEndOnceWhenClosed) {
    saveSites({{0, kShop}});
    MainWindow* a = menu.newWindow();
    QPointer<SiteEntryController> controller;
    ASSERT_TRUE(openAndDo(a->dialog(), [&](SiteEntryWindow* w) {
        controller = model(w);
        table(w)->selectRow(0);
        QTest::mouseClick(w->m_dlg->m_selectButton, Qt::LeftButton);
        // Their deletion may come at any turn once the close has handed them
        // over: here at once. A sanitized build sees any later touch.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(controller.isNull());
    }));
    QTest::qWait(150);  // a start timer left behind would fire here
    EXPECT_EQ(fields(a->dialog()), (QStringList{kShop.ipDns, kShop.port, kShop.id, kShop.pwd}));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
