/*
 * Builds the site list window from its generated form and makes the controller the table's model,
 * with a delegate that fits edits and hides passwords. The constructor runs the set-up steps in
 * order, and the read notice is shown only once the controller has read the file. Every close path
 * goes through closeOnce, which saves through windowShouldClose until a close succeeds. A failed
 * save keeps the window open and shows the save notice.
 */
#include "sitelist/SiteEntryWindow.h"

#include "platform/Log.h"
#include "sitelist/SiteEntryController.h"
#include "sitelist/SiteEntryDialog.h"
#include "sitelist/SiteEntryMenu.h"
#include "ui_SiteEntryWindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QValidator>

#include <algorithm>

namespace {

// Keeps an edit within what a cell holds, typed or pasted: a TAB, CR or LF
// becomes a space, so no value can shift the others in the file.
class CellValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override {
        const QString fit = SiteEntryController::fitValue(input);
        if (fit != input) {
            input = fit;
            // Fitting can shorten the text, so the cursor is clamped to the new length.
            pos = std::min(pos, int(fit.size()));
        }
        // Always Acceptable, because the input has already been fitted in place.
        return Acceptable;
    }
};

// A password is typed unseen, as in the connect form's password field.
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            line->setValidator(new CellValidator(line));
            const QString title = index.model()->headerData(index.column(), Qt::Horizontal).toString();
            // Matches the title text rather than the column index, so it depends on the
            // controller's title for that column being "Password".
            if (title == QLatin1String("Password")) line->setEchoMode(QLineEdit::Password);
        }
        return editor;
    }
};

}  // namespace

SiteEntryWindow::SiteEntryWindow(SiteEntryMenu* menu, QWidget* parent) : QDialog(parent), m_menu(menu) {
    // The Ui object is local: its widget pointers are copied into members, and the widgets belong
    // to this window.
    Ui::SiteEntryWindow ui;
    ui.setupUi(this);
    m_dlg = ui.m_dlg;
    m_dlg->m_menu = menu;
    m_dlg->m_selectButton = ui.m_selectButton;
    m_saveNotice = ui.m_saveNotice;
    // Parented to the dialog, so it is deleted with the window's widget tree.
    auto* controller = new SiteEntryController(m_dlg);
    controller->m_tableView = ui.m_tableView;
    m_dlg->m_tableViewController = controller;
    ui.m_tableView->setModel(controller);
    ui.m_tableView->setItemDelegate(new CellDelegate(ui.m_tableView));
    connect(ui.m_selectButton, &QPushButton::clicked, m_dlg, [d = m_dlg] { d->onSelectButtonPressed(); });

    // The dialog must give the window to the controller before the controller's set-up starts the
    // timer that runs the window modally.
    awakeFromNib();
    m_dlg->awakeFromNib();
    controller->awakeFromNib();
    const QString notice = controller->readNotice();
    if (!notice.isEmpty()) {
        ui.m_readNotice->setText(notice);
        ui.m_readNotice->setVisible(true);
    }
}

SiteEntryWindow::~SiteEntryWindow() { platform::log("SiteEntryWindow :: dealloc"); }

void SiteEntryWindow::awakeFromNib() {
    platform::log("SiteEntryWindow :: awakeFromNib");
    m_dlg->setParentWindow(this);
    if (m_menu) m_menu->setSiteEntryWindow(this);
}

bool SiteEntryWindow::windowShouldClose() {
    if (m_dlg && !m_dlg->onClose()) {
        m_saveNotice->setText(m_dlg->m_tableViewController->saveNotice());
        m_saveNotice->setVisible(true);
        return false;
    }
    // Set before done so that the done override and any later close pass straight through without
    // saving again.
    m_closed = true;
    if (m_menu) {
        m_menu->setSiteEntryWindow(nullptr);
        m_menu->setSiteEntryOpened(false);
    }
    // Calls the base directly; with m_closed already set, the override would forward here anyway.
    QDialog::done(QDialog::Rejected);  // ends the modal run
    // Frees the window and its children, controller included, once control returns to the event
    // loop.
    deleteLater();
    return true;
}

// After a successful close, further closes succeed without saving again.
bool SiteEntryWindow::closeOnce() { return m_closed || windowShouldClose(); }

void SiteEntryWindow::done(int result) {
    // After the close has run, done passes straight through; before it, the call is routed to the
    // save and its result is dropped.
    if (m_closed)
        QDialog::done(result);
    else
        closeOnce();
}

void SiteEntryWindow::closeEvent(QCloseEvent* e) {
    if (closeOnce())
        e->accept();
    else
        e->ignore();
}
