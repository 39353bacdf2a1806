#pragma once
// A main window: one live view object, a toolbar, the application menu. Its
// close first stops the view's session.
#include <QMainWindow>

class Main_Dialog;
class ToolbarDelegate;

class MainWindow : public QMainWindow {
public:
    explicit MainWindow(QWidget* parent = nullptr);

    Main_Dialog* dialog() const { return m_dlg; }
    ToolbarDelegate* toolbarDelegate() const { return m_toolbarDelegate; }

    bool modalSiteEntry();
    bool windowShouldClose();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    Main_Dialog* m_dlg = nullptr;  // child widget
    ToolbarDelegate* m_toolbarDelegate = nullptr;
};
