/*
 * The File menu shared by every main and search window: it makes and tracks those windows, closes
 * the active one or all of them, and holds the state the windows pass through it, namely the
 * site-list owner, the picked site and the remote-setup target. The constructor registers the
 * instance in a file-level pointer and with MainMenuLink; the destructor clears both only while it
 * is still the registered one. A site pick flows from SetEntryInfo through
 * setSiteEntryOpened(false) to the owner's setConnInfo. Remote setup checks the address with
 * remoteSetupUrl before the browser is asked to open it.
 */
#include "app/MainMenu.h"

#include "app/MainWindow.h"
#include "app/SearchWindow.h"
#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "protocol/outside_text.h"
#include "protocol/remote_setup.h"
#include "sitelist/SiteEntryWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QKeySequence>
#include <QMessageBox>
#include <QPushButton>

namespace {

// The registered menu behind MainMenu::application(); it is set by the constructor, and the
// destructor clears it only when it still points at that instance.
MainMenu* g_menu = nullptr;

// The platform's keys for a standard item, and the usual one of Linux
// desktops with them (some key schemes, Windows' among them, bind no Quit).
QList<QKeySequence> standardKeys(QKeySequence::StandardKey key, QKeyCombination usual) {
    QList<QKeySequence> keys = QKeySequence::keyBindings(key);
    // The usual key is added only when the platform list lacks it, so no key appears twice; on a
    // scheme with no Quit binding the list becomes just Ctrl+Q.
    if (!keys.contains(QKeySequence(usual))) keys << QKeySequence(usual);
    return keys;
}

}  // namespace

MainMenu::MainMenu(QWidget* parent) : QMenu(QStringLiteral("&File"), parent) {
    QAction* item = addAction(QStringLiteral("&New Window"));
    item->setShortcut(QKeySequence::New);
    connect(item, &QAction::triggered, this, [this] { newWindow(); });
    QAction* searchItem = addAction(QStringLiteral("New &Search Window"));
    searchItem->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    connect(searchItem, &QAction::triggered, this, [this] { search(); });
    addSeparator();
    // Closing a window stops its session first, as its close button does;
    // the application ends when its last window has closed.
    QAction* closeItem = addAction(QStringLiteral("&Close Window"));
    closeItem->setShortcuts(standardKeys(QKeySequence::Close, Qt::CTRL | Qt::Key_W));
    connect(closeItem, &QAction::triggered, this, [] {
        // activeWindow() is null when no window of the application has focus, and then nothing
        // closes; close() goes through the window's closeEvent, so its session is stopped.
        if (QWidget* w = QApplication::activeWindow()) w->close();
    });
    QAction* quitItem = addAction(QStringLiteral("&Quit"));
    quitItem->setShortcuts(standardKeys(QKeySequence::Quit, Qt::CTRL | Qt::Key_Q));
    quitItem->setMenuRole(QAction::QuitRole);
    // Every top-level window gets a close event, so each one stops its session the same way Close
    // Window does.
    connect(quitItem, &QAction::triggered, this, [] { QApplication::closeAllWindows(); });
    g_menu = this;
    MainMenuLink::setApplication(this);
}

MainMenu::~MainMenu() {
    // A site list that has already closed has deleted itself and left the QPointer null, and
    // deleting null does nothing.
    delete m_siteEntryWindow.data();
    // Search windows that closed earlier were deleted then, and their null entries are skipped the
    // same way.
    for (auto& w : m_searchWindows) delete w.data();
    m_searchWindows.clear();
    // The main windows are owned here, so they are destroyed with the menu; the first window in
    // main.cpp is not in this list.
    m_windows.clear();
    // A menu constructed later replaces the registration, and this one must not clear that one's.
    if (g_menu == this) {
        g_menu = nullptr;
        MainMenuLink::setApplication(nullptr);
    }
}

MainMenu* MainMenu::application() { return g_menu; }

Main_Dialog* MainMenu::SiteEntryOwner() const { return m_siteEntryOwner; }
void MainMenu::setSiteEntryOwner(Main_Dialog* owner) { m_siteEntryOwner = owner; }

MainWindow* MainMenu::newWindow() {
    platform::log("New Window");
    // Main windows are not deleted on close, so a closed one stays alive, hidden, and windows()
    // still lists it until the menu goes.
    m_windows.push_back(std::make_unique<MainWindow>());
    MainWindow* w = m_windows.back().get();
    w->show();
    return w;
}

SearchWindow* MainMenu::search() {
    platform::log("Search Window");
    auto* w = new SearchWindow;
    // The window deletes itself once closed, and the QPointer stored below then becomes null.
    w->setAttribute(Qt::WA_DeleteOnClose);
    m_searchWindows.emplace_back(w);
    w->show();
    return w;
}

// The entries of closed search windows stay in the vector as nulls; only the live ones are
// returned.
std::vector<SearchWindow*> MainMenu::searchWindows() const {
    std::vector<SearchWindow*> out;
    for (const auto& w : m_searchWindows)
        if (w) out.push_back(w.data());
    return out;
}

void MainMenu::setSiteEntryOpened(bool opened) {
    // The window registers itself and deletes itself once closed.
    if (opened && !m_siteEntryWindow) new SiteEntryWindow(this);
    // The pick reaches the owner only if one was made and the owner still exists (the QPointer
    // nulls when it is deleted). Both are cleared afterwards, so a later close without a new pick
    // hands nothing on.
    if (!opened && m_isSelected && m_siteEntryOwner) {
        m_siteEntryOwner->setConnInfo(m_ipDns, m_port, m_id, m_password);
        m_siteEntryOwner = nullptr;
        m_isSelected = false;
    }
    m_isSiteEntryOpen = opened;
}

void MainMenu::setSiteEntryWindow(SiteEntryWindow* window) { m_siteEntryWindow = window; }
SiteEntryWindow* MainMenu::siteEntryWindow() const { return m_siteEntryWindow; }

void MainMenu::SetEntryInfo(const QStringList& entry) {
    m_isSelected = true;
    // Missing fields read as empty and extra fields are ignored: {Name, host, 80} leaves ID and
    // Password empty. Even an empty list counts as a pick.
    auto at = [&](int i) { return i < entry.size() ? entry.at(i) : QString(); };
    m_name = at(0);
    m_ipDns = at(1);
    m_port = at(2);
    m_id = at(3);
    m_password = at(4);
}

void MainMenu::OpenRemoteSetupDevType(int devType, const QString& ipDns, int webPort, const QString& name) {
    // The target is stored before the address is checked, so RemoteSetupWindow reads the latest
    // request even when it is refused.
    m_remoteSetupDevType = devType;
    m_remoteSetupIpDns = ipDns;
    m_remoteSetupWebPort = webPort;
    m_remoteSetupName = name;
    const QUrl url = remoteSetupUrl(devType, ipDns, webPort);
    // A refused address has already been logged by remoteSetupUrl, and nothing more is shown.
    if (url.isEmpty() || QDesktopServices::openUrl(url)) return;
    // No browser could be started: the address, for the user to copy.
    const QString address = url.toString();
    platform::log("Remote Setup - no browser opens %s", address.toUtf8().constData());
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Remote Setup"),
                                QStringLiteral("No web browser could be opened. Open this address in a browser "
                                               "to set up the recorder:"),
                                QMessageBox::Ok, QApplication::activeWindow());
    box->setInformativeText(address);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPushButton* copy = box->addButton(QStringLiteral("Copy Address"), QMessageBox::ActionRole);
    // The address is captured by value because the box outlives this call; with the box as
    // context, the connection ends with it.
    connect(copy, &QPushButton::clicked, box, [address] { QGuiApplication::clipboard()->setText(address); });
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() does not block, so the call returns at once, and WA_DeleteOnClose frees the box when
    // the user closes it.
    box->open();
}

QUrl MainMenu::remoteSetupUrl(int devType, const QString& ipDns, int webPort) {
    const QByteArray text = QByteArray::fromStdString(
        remotesetup::setupPageAddress(devType, ipDns.toStdString(), webPort));
    // The address comes from a field and a name server: a '/', '@' or '#' in
    // it would move the host elsewhere in the text, so the host must come out
    // as the address itself.
    const QUrl url(QString::fromUtf8(text), QUrl::StrictMode);
    // StrictMode parse, exactly "http", a non-empty address, and the parsed host equal to it
    // ignoring case. QUrl lowercases host names, so "Recorder.LAN" yields the host "recorder.lan"
    // and still passes.
    if (!url.isValid() || url.scheme() != QLatin1String("http") || ipDns.isEmpty() ||
        url.host().compare(ipDns, Qt::CaseInsensitive) != 0) {
        // The text comes from outside the program, so it is escaped before it reaches the log.
        platform::log("Remote Setup - invalid address: %s", outsidetext::escaped(text.constData()).c_str());
        return {};
    }
    return url;
}
