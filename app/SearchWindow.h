#pragma once
// A search window: one search view object with its own playback session.
// Its close first stops that session; other windows' sessions go on.
#include <QMainWindow>
#include <QString>

class SearchDialog;

class SearchWindow : public QMainWindow {
public:
    explicit SearchWindow(QWidget* parent = nullptr);

    SearchDialog* m_dlg() const { return m_dialog; }
    bool windowShouldClose();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    SearchDialog* m_dialog = nullptr;  // child widget
    // Not used.
    QString m_ip;
    int m_port = 0;
    QString m_id;
    QString m_pw;
};
