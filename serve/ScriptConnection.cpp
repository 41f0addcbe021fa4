#include "ScriptConnection.h"

#include <QJsonDocument>
#include <QLocalSocket>

namespace tavro::serve {

ScriptConnection::ScriptConnection(QLocalSocket* socket, Limits limits, QObject* parent)
    : QObject(parent), socket_(socket), limits_(limits) {
    socket_->setParent(this);
    // Never more than a line and one read in memory.
    socket_->setReadBufferSize(limits_.maxLine + 1);
    connect(socket_, &QLocalSocket::readyRead, this, &ScriptConnection::readLines);
    connect(socket_, &QLocalSocket::disconnected, this, [this] {
        if (!dropped_) {
            dropped_ = true;
            emit closed();
        }
    });
}

ScriptConnection::~ScriptConnection() = default;

bool ScriptConnection::write(const QJsonObject& message) {
    if (dropped_) {
        return false;
    }
    if (socket_->bytesToWrite() > limits_.maxUnwritten) {
        drop();
        return false;
    }
    socket_->write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    return true;
}

void ScriptConnection::flush() {
    if (!dropped_) {
        socket_->flush();
    }
}

void ScriptConnection::drop() {
    if (dropped_) {
        return;
    }
    dropped_ = true;
    socket_->abort();
    emit closed();
}

void ScriptConnection::readLines() {
    while (!dropped_ && socket_->bytesAvailable() > 0) {
        const QByteArray chunk = socket_->read(limits_.maxLine + 1);
        if (chunk.isEmpty()) {
            break;
        }
        qsizetype start = 0;
        while (!dropped_) {
            const qsizetype end = chunk.indexOf('\n', start);
            if (end < 0) {
                if (!skipping_) {
                    buffer_.append(chunk.constData() + start, chunk.size() - start);
                    if (buffer_.size() > limits_.maxLine) {
                        buffer_.clear();
                        skipping_ = true;
                        emit lineTooLong();
                    }
                }
                break;
            }
            if (skipping_) {
                skipping_ = false;
            } else {
                buffer_.append(chunk.constData() + start, end - start);
                QByteArray line;
                line.swap(buffer_);
                if (line.size() > limits_.maxLine) {
                    emit lineTooLong();
                } else if (!line.trimmed().isEmpty()) {
                    emit lineReceived(line);
                }
            }
            start = end + 1;
        }
    }
}

} // namespace tavro::serve
