#pragma once
// Items of the main window's toolbar: "Playback" and "Live" (no action), and
// the spacing items.
#include <QObject>
#include <QStringList>

class QAction;
class QToolBar;
class QWidget;

class ToolbarDelegate : public QObject {
public:
    static constexpr const char* kPlayback = "playback";
    static constexpr const char* kLive = "live";
    static constexpr const char* kFlexibleSpace = "flexible-space";
    static constexpr const char* kSpace = "space";
    static constexpr const char* kSeparator = "separator";

    explicit ToolbarDelegate(QObject* parent = nullptr);

    QStringList toolbarAllowedItemIdentifiers(QToolBar* toolbar) const;
    QStringList toolbarDefaultItemIdentifiers(QToolBar* toolbar) const;
    // A new item for the identifier (the caller owns it), or null.
    QAction* itemForItemIdentifier(QToolBar* toolbar, const QString& identifier, bool willBeInserted) const;

    // Fills the toolbar with the default items.
    void populate(QToolBar* toolbar);

    QWidget* window() const { return m_window; }
    void setWindow(QWidget* w) { m_window = w; }

private:
    QWidget* m_window = nullptr;  // not used
};
