#pragma once
// States of the plain controls that the live and the search windows set the
// same way. Each takes a null control as "not in this form" and does nothing.
class QLabel;
class QLineEdit;
class QProgressBar;
class QString;
class QWidget;

namespace controls {

// The text, also as the label's accessible description, so that a screen
// reader reads the text behind the label's name ("Status", "Speed").
void showText(QLabel* label, const QString& text);

// Busy (no range) while something is set up; still otherwise.
void setAnimating(QProgressBar* pi, bool on);

void enable(QWidget* w, bool on);

// Integer value of a text field as the platform reads it: its leading number, else 0.
int intValue(const QLineEdit* f);

}  // namespace controls
