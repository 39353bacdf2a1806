#pragma once
// A push button with two faces: its title and icon, and an alternate title and
// icon; swapFaces() exchanges them.
#include <QIcon>
#include <QPushButton>
#include <QString>

class TwoFaceButton : public QPushButton {
public:
    explicit TwoFaceButton(QWidget* parent = nullptr);

    QString alternateTitle() const { return m_altTitle; }
    void setAlternateTitle(const QString& title) { m_altTitle = title; }
    QIcon alternateIcon() const { return m_altIcon; }
    void setAlternateIcon(const QIcon& icon) { m_altIcon = icon; }

    void swapFaces();

private:
    QString m_altTitle;
    QIcon m_altIcon;
};
