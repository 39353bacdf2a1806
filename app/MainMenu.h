#pragma once
// The application's main menu: opens further main windows, closes the active
// one (Ctrl+W) or all (Quit, Ctrl+Q), and is where the windows find each
// other (site-list owner and pick, remote-setup target).
#include "live/MainMenuLink.h"
#include "sitelist/SiteEntryMenu.h"

#include <QMenu>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <vector>

class Main_Dialog;
class MainWindow;
class SearchWindow;

class MainMenu : public QMenu, public MainMenuLink, public SiteEntryMenu {
public:
    explicit MainMenu(QWidget* parent = nullptr);
    ~MainMenu() override;

    // The application's one menu (null before it is made and after it is gone).
    static MainMenu* application();

    // The "New Window" item: one more main window with its own session. The
    // window lives as long as the menu.
    MainWindow* newWindow();
    const std::vector<std::unique_ptr<MainWindow>>& windows() const { return m_windows; }
    // The "New Search Window" item: one more search window with its own
    // session. A closed search window is deleted.
    SearchWindow* search();
    std::vector<SearchWindow*> searchWindows() const;

    bool isSiteEntryOpened() const { return m_isSiteEntryOpen; }
    // YES opens the site list unless it is open; NO hands a picked site to the
    // owner's connect fields.
    void setSiteEntryOpened(bool opened) override;
    // The open site list window registers itself (none when it closes).
    void setSiteEntryWindow(SiteEntryWindow* window) override;
    SiteEntryWindow* siteEntryWindow() const;
    // A pick of the site list: Name, IP/DNS, Port, ID, Password.
    void SetEntryInfo(const QStringList& entry) override;
    // Keeps the setup target and opens its page in the default browser; when
    // no browser can be started, a message shows the address to copy.
    void OpenRemoteSetupDevType(int devType, const QString& ipDns, int webPort, const QString& name) override;
    // The setup page of a target, or an empty URL (logged) when the address
    // does not form a valid http URL whose host is the recorder's address.
    static QUrl remoteSetupUrl(int devType, const QString& ipDns, int webPort);

    bool IsSelected() const { return m_isSelected; }
    void setIsSelected(bool v) { m_isSelected = v; }
    Main_Dialog* SiteEntryOwner() const;
    void setSiteEntryOwner(Main_Dialog* owner) override;
    QString Name() const { return m_name; }
    void setName(const QString& v) { m_name = v; }
    QString IPDNS() const { return m_ipDns; }
    void setIPDNS(const QString& v) { m_ipDns = v; }
    QString Port() const { return m_port; }
    void setPort(const QString& v) { m_port = v; }
    QString ID() const { return m_id; }
    void setID(const QString& v) { m_id = v; }
    QString Password() const { return m_password; }
    void setPassword(const QString& v) { m_password = v; }
    QString remoteSetupIpDns() const { return m_remoteSetupIpDns; }
    void setRemoteSetupIpDns(const QString& v) { m_remoteSetupIpDns = v; }
    int remoteSetupWebPort() const { return m_remoteSetupWebPort; }
    void setRemoteSetupWebPort(int v) { m_remoteSetupWebPort = v; }
    int remoteSetupDevType() const { return m_remoteSetupDevType; }
    void setRemoteSetupDevType(int v) { m_remoteSetupDevType = v; }
    QString remoteSetupName() const { return m_remoteSetupName; }
    void setRemoteSetupName(const QString& v) { m_remoteSetupName = v; }

private:
    bool m_isSiteEntryOpen = false;
    bool m_isSelected = false;
    QPointer<SiteEntryWindow> m_siteEntryWindow;
    QPointer<Main_Dialog> m_siteEntryOwner;
    QString m_name, m_ipDns, m_port, m_id, m_password;
    QString m_remoteSetupIpDns;
    int m_remoteSetupWebPort = 0;
    int m_remoteSetupDevType = 0;
    QString m_remoteSetupName;
    std::vector<std::unique_ptr<MainWindow>> m_windows;
    std::vector<QPointer<SearchWindow>> m_searchWindows;
};
