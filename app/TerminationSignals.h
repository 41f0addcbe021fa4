#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

namespace tavro {

// SIGTERM and SIGINT onto the event loop. The handlers only write the signal's number into a
// pipe; a socket notifier reads it on the loop's thread and emits received(), so that whatever
// runs when the signal comes (an exchange with the unit) finishes first. One instance at a time;
// the previous handlers come back with its end.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the pipe or the handlers could not be set up (the signals then keep their
    // default action).
    bool installed() const { return installed_; }

signals:
    void received(int signal);

private:
    void readPipe();

    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
    struct sigaction previousTerm_ {};
    struct sigaction previousInt_ {};
};

} // namespace tavro
