#include "PortTable.h"

namespace tavro {

PortTable PortTable::fromEnvironment(const QProcessEnvironment& env) {
    return PortTable(env.value(QStringLiteral("TAVRO_PORT_DIR")).toStdString());
}

std::string PortTable::devicePath(int port) const {
    if (port < 1) {
        return {};
    }
    if (!portDir_.empty()) {
        return portDir_ + "/COM" + std::to_string(port);
    }
    struct Range {
        int first;
        int last;
        const char* prefix;
    };
    static constexpr Range ranges[] = {{1, 32, "/dev/ttyS"},
                                       {33, 64, "/dev/ttyUSB"},
                                       {65, 96, "/dev/ttyACM"},
                                       {97, 100, "/dev/rfcomm"}};
    for (const Range& r : ranges) {
        if (port >= r.first && port <= r.last) {
            return r.prefix + std::to_string(port - r.first);
        }
    }
    return {};
}

QString PortTable::name(int port) {
    return QStringLiteral("COM%1").arg(port);
}

QString PortTable::label(int port, const QString& where) {
    QString text = where;
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            c = u'?';
        }
    }
    return QStringLiteral("%1 (%2)").arg(name(port), text);
}

QString PortTable::label(int port) const {
    const std::string path = devicePath(port);
    return label(port, QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size())));
}

} // namespace tavro
