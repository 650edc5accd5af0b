#pragma once

#include <QMessageBox>
#include <QString>

namespace tarvello {

// Where the notifier asks or tells its user something in a message box, so
// that tests, which nobody answers, can put their own answers in its place.
class Prompt {
public:
    virtual ~Prompt();

    // Shows a box without a parent and gives the button the user chose.
    virtual QMessageBox::StandardButton ask(QMessageBox::Icon icon, const QString& title, const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton) = 0;

    // A box with an Ok button only.
    void tell(QMessageBox::Icon icon, const QString& title, const QString& text);
};

// Qt's modal message box.
class MessageBoxPrompt : public Prompt {
public:
    QMessageBox::StandardButton ask(QMessageBox::Icon icon, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) override;
};

}  // namespace tarvello
