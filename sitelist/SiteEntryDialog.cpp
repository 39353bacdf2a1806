/*
 * Ties the site list's content to its controller, menu and window. awakeFromNib gives the
 * top-level dialog to the controller for its modal run, onClose passes the save's answer up, and
 * Select gives the picked row to the menu and then closes the window.
 */
#include "sitelist/SiteEntryDialog.h"

#include "platform/Log.h"
#include "sitelist/SiteEntryController.h"
#include "sitelist/SiteEntryMenu.h"
#include "sitelist/SiteEntryWindow.h"

SiteEntryDialog::SiteEntryDialog(QWidget* parent) : QWidget(parent) {}

void SiteEntryDialog::awakeFromNib() {
    if (m_tableViewController) m_tableViewController->setWindow(qobject_cast<QDialog*>(window()));
    platform::log("SiteEntryDialog :: awakeFromNib");
}

// With no controller there is nothing to save, so the close is allowed.
bool SiteEntryDialog::onClose() { return !m_tableViewController || m_tableViewController->onClose(); }

void SiteEntryDialog::onSelectButtonPressed() {
    const QStringList entry =
        m_tableViewController ? m_tableViewController->getEntryResult() : QStringList(5, QString());
    if (m_menu) m_menu->SetEntryInfo(entry);
    if (m_parentWindow) m_parentWindow->close();
}
