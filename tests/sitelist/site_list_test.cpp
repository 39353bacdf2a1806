// The site list window on real widgets: opened by a window's entry button
// through the main menu, run modally, edited, closed; the site file on disk
// and the connect fields of the window that opened it.
#include "app/MainMenu.h"
#include "app/MainWindow.h"
#include "app/SearchWindow.h"
#include "live/Main_Dialog.h"
#include "playback/SearchDialog.h"
#include "live/TwoFaceButton.h"
#include "protocol/site_file.h"
#include "session/settings.h"
#include "sitelist/SiteEntryController.h"
#include "sitelist/SiteEntryDialog.h"
#include "sitelist/SiteEntryWindow.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

using testsupport::waitUntil;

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
        path = sitefile::filePath();
    }

    void saveSites(const std::vector<std::pair<int, Site>>& rows) {
        sitefile::Table t;
        for (const auto& [r, s] : rows) {
            const QString v[] = {s.name, s.ipDns, s.port, s.id, s.pwd};
            for (int c = 0; c < 5; ++c) t.columns[size_t(c)][size_t(r)] = v[c].toStdString();
        }
        std::string why;
        ASSERT_TRUE(sitefile::makeFolder(path, &why)) << why;
        ASSERT_TRUE(sitefile::save(path, t, settings::siteFileScramble, &why)) << why;
    }
    sitefile::Table savedSites() const { return sitefile::read(path, settings::siteFileScramble).table; }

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
        const bool ok = waitUntil([&] { return acted && !menu.siteEntryWindow() && !seen; });
        poll.stop();
        return ok;
    }

    static SiteEntryController* model(SiteEntryWindow* w) { return w->m_dlg->m_tableViewController; }
    static QTableView* table(SiteEntryWindow* w) { return model(w)->m_tableView; }

    // Types text into a cell as a user does: double-click, type, Enter.
    static void typeInto(SiteEntryWindow* w, int row, int col, const QString& text, bool commit = true) {
        QTableView* t = table(w);
        const QModelIndex at = t->model()->index(row, col);
        t->scrollTo(at);
        const QPoint p = t->visualRect(at).center();
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, p);
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, p);
        auto* editor = qobject_cast<QLineEdit*>(t->indexWidget(at));
        ASSERT_NE(editor, nullptr) << "no editor at " << row << "," << col;
        if (col == 4) {
            EXPECT_EQ(editor->echoMode(), QLineEdit::Password);
        }
        editor->selectAll();
        QTest::keyClicks(editor, text);
        if (commit) {
            QTest::keyClick(editor, Qt::Key_Return);
            QApplication::processEvents();  // the table commits a Return on its next turn
        }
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

TEST_F(SiteList, ASaveThatFailsIsLoggedAndTheListStillCloses) {
    testsupport::LogCapture log;
    // A folder where the file should be: nothing reads, nothing can replace it.
    ASSERT_EQ(::mkdir((home.path().toStdString() + "/Velto Client for MAC").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    MainWindow* a = menu.newWindow();
    ASSERT_TRUE(openAndDo(a->dialog(), [&](SiteEntryWindow* w) {
        typeInto(w, 0, 4, "lost-secret");
        QTest::mouseClick(w->m_dlg->m_selectButton, Qt::LeftButton);
    }));
    EXPECT_TRUE(log.has("Site list not read"));
    EXPECT_TRUE(log.has("Site list not saved: cannot replace"));
    log.expectNowhere("lost-secret");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(home.path() + "/Velto Client for MAC").entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{"siteEntry.kwi"});
}

}  // namespace
