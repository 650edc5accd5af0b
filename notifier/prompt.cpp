/*
 * Builds Prompt's Ok-only tell on top of ask, and gives MessageBoxPrompt an ask that runs a modal
 * QMessageBox and returns the button pressed.
 */
#include "notifier/prompt.h"

#include "qel/appguard.h"

namespace tarvello {

Prompt::~Prompt() = default;

void Prompt::tell(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    ask(icon, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

QMessageBox::StandardButton MessageBoxPrompt::ask(QMessageBox::Icon icon, const QString& title, const QString& text,
                                                  QMessageBox::StandardButtons buttons,
                                                  QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons);
    box.setDefaultButton(defaultButton);
    // exec blocks until the box closes and, for standard buttons, yields the pressed button's
    // value, hence the cast.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace tarvello
