/*
 * Toolbar items keyed by string identifiers. populate walks the default list and turns the spacing
 * identifiers into spacer widgets or a separator, and every other identifier into an action from
 * itemForItemIdentifier. The allowed list is not consulted by populate.
 */
#include "app/ToolbarDelegate.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QSizePolicy>
#include <QStyle>
#include <QToolBar>
#include <QWidget>

ToolbarDelegate::ToolbarDelegate(QObject* parent) : QObject(parent) {}

QStringList ToolbarDelegate::toolbarAllowedItemIdentifiers(QToolBar*) const {
    return {kPlayback, kLive, kFlexibleSpace, kSpace, kSeparator};
}

QStringList ToolbarDelegate::toolbarDefaultItemIdentifiers(QToolBar*) const {
    // The flexible space comes first, so it pushes Playback and Live to the right end of the
    // toolbar.
    return {kFlexibleSpace, kPlayback, kLive};
}

QAction* ToolbarDelegate::itemForItemIdentifier(QToolBar*, const QString& identifier, bool) const {
    QString label;
    QIcon icon;
    QStyle* style = QApplication::style();
    if (identifier == QLatin1String(kPlayback)) {
        label = QStringLiteral("Playback");
        // A theme icon is used when the desktop has one; otherwise the style's standard icon.
        icon = QIcon::fromTheme(QStringLiteral("edit-find"), style->standardIcon(QStyle::SP_FileDialogContentsView));
    } else if (identifier == QLatin1String(kLive)) {
        label = QStringLiteral("Live");
        icon = QIcon::fromTheme(QStringLiteral("system-users"), style->standardIcon(QStyle::SP_ComputerIcon));
    } else {
        // populate skips identifiers that give null.
        return nullptr;
    }
    // The action has no parent, so the caller owns it; populate hands it to the toolbar.
    auto* item = new QAction(icon, label);
    item->setObjectName(identifier);
    item->setIconText(label);
    item->setToolTip(label);
    return item;  // no action: triggering it does nothing
}

void ToolbarDelegate::populate(QToolBar* toolbar) {
    for (const QString& id : toolbarDefaultItemIdentifiers(toolbar)) {
        if (id == QLatin1String(kFlexibleSpace)) {
            auto* spacer = new QWidget(toolbar);
            spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            toolbar->addWidget(spacer);
        } else if (id == QLatin1String(kSpace)) {
            auto* spacer = new QWidget(toolbar);
            // A fixed 16-pixel gap, unlike the flexible space, which grows with the toolbar.
            spacer->setFixedWidth(16);
            toolbar->addWidget(spacer);
        } else if (id == QLatin1String(kSeparator)) {
            toolbar->addSeparator();
        } else if (QAction* item = itemForItemIdentifier(toolbar, id, true)) {
            item->setParent(toolbar);
            toolbar->addAction(item);
        }
    }
}
