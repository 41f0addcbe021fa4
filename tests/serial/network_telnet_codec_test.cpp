// The telnet layer, the address forms and the settings group, without a network.
#include "PortAddress.h"
#include "PortTable.h"
#include "TelnetCodec.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

using namespace tavro;

namespace {

// Builds a byte string from int values so telnet bytes above 127 can be written as numbers. Each
// value is cast to char, so 255 becomes the byte '\xff', which the codec reads as IAC.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) {
        out += static_cast<char>(b);
    }
    return out;
}

// These are the telnet command bytes. The other numbers in the sequences below are option codes
// and subnegotiation payloads, written as plain values.
constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

// One decode scenario. The reads go to one codec in order, and data and replies are compared
// against everything decode produced across all of them. A sequence split between reads must
// therefore give the same result as an unsplit one.
struct DecodeCase {
    const char* name;
    bool greeted; // the client's opening requests went out first
    std::vector<std::string> reads;
    std::string data;
    std::string replies;
};

} // namespace

// Each case gets a fresh codec, so negotiation state never carries from one case to the next.
// Greeted cases call greeting first, which records the client's own requests. That state is why
// answers to those requests draw no reply. Without a greeting, the first unasked WILL 3 draws DO
// 3, and the repeat draws nothing.
TEST(TelnetCodec, SplitAndHostileSequences) {
    // This is a subnegotiation start followed by 10000 bytes and no IAC SE. Feeding it twice
    // checks that the codec keeps discarding an unterminated subnegotiation across reads. It must
    // still return the data after the final IAC SE.
    const std::string endless = bytes({IAC, SB, 44, 1}) + std::string(10000, 'a');
    const DecodeCase cases[] = {
        {"plain data", true, {"AB\r"}, "AB\r", ""},
        {"IAC IAC is one data byte, split",
         true,
         {"A\xff", "\xff"
                   "B"},
         "A\xff"
         "B",
         ""},
        {"IAC at the end of a read", true, {"X\xff", bytes({WILL, 1})}, "X", bytes({IAC, DONT, 1})},
        {"option verb and code split",
         true,
         {bytes({IAC}), bytes({DO}), bytes({24}) + "y"},
         "y",
         bytes({IAC, WONT, 24})},
        {"unknown options refused",
         true,
         {bytes({IAC, WILL, 24, IAC, DO, 31})},
         "",
         bytes({IAC, DONT, 24, IAC, WONT, 31})},
        {"echo refused", true, {bytes({IAC, WILL, 1})}, "", bytes({IAC, DONT, 1})},
        {"answers to our requests are not answered",
         true,
         {bytes({IAC, DO, 44, IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3})},
         "",
         ""},
        {"an option offered unasked is accepted once",
         false,
         {bytes({IAC, WILL, 3}), bytes({IAC, WILL, 3})},
         "",
         bytes({IAC, DO, 3})},
        {"a request to stop an accepted option is answered",
         false,
         {bytes({IAC, DO, 0, IAC, DONT, 0})},
         "",
         bytes({IAC, WILL, 0, IAC, WONT, 0})},
        {"refusal of an option never on is not answered",
         true,
         {bytes({IAC, WONT, 24, IAC, DONT, 24})},
         "",
         ""},
        {"subnegotiation split across reads",
         true,
         {bytes({IAC, SB, 44, 101, 0}), bytes({0, 0xe1, 0, IAC}), bytes({SE}) + "Z"},
         "Z",
         ""},
        {"other commands carry no data",
         true,
         {bytes({IAC, 241, 'A', IAC, 249, IAC, SE, 'B'})},
         "AB",
         ""},
        {"a command inside a subnegotiation ends it",
         true,
         {bytes({IAC, SB, 44, 101, 1, IAC, WILL, 1, 'Q'})},
         "Q",
         bytes({IAC, DONT, 1})},
        {"endless subnegotiation", true, {endless, endless, bytes({IAC, SE}) + "ok"}, "ok", ""},
        {"an endless one with IAC IAC inside",
         true,
         {bytes({IAC, SB, 44}), std::string(200, '\xff'), bytes({IAC, SE, 'k'})},
         "k",
         ""},
    };
    for (const DecodeCase& c : cases) {
        TelnetCodec codec;
        if (c.greeted) {
            codec.greeting();
        }
        std::string data, replies;
        for (const std::string& r : c.reads) {
            // The expected strings cover all reads together, so decode must append to data and
            // replies rather than replace them.
            codec.decode(r.data(), r.size(), data, replies);
        }
        EXPECT_EQ(data, c.data) << c.name;
        EXPECT_EQ(replies, c.replies) << c.name;
    }
}

// Feeding the answers one byte at a time puts a read boundary at every point. The expectations tie
// answer code 101 to baud, 102 to dataSize, 103 to parity and 104 to stopSize. The 107 answer
// leaves control unset.
TEST(TelnetCodec, ReadsTheServersAnswersAndBoundsSubnegotiations) {
    TelnetCodec codec;
    codec.greeting();
    std::string data, replies;
    // Speed 0x0001c2ff: the 0xff is doubled on the wire.
    const std::string in = bytes({IAC, DO, 44, IAC, SB, 44, 101, 0, 1, 0xc2, IAC, IAC, IAC, SE}) +
                           bytes({IAC, SB, 44, 102, 8, IAC, SE, IAC, SB, 44, 103, 3, IAC, SE}) +
                           bytes({IAC, SB, 44, 104, 1, IAC, SE, IAC, SB, 44, 107, 0x30, IAC, SE});
    for (char ch : in) {
        codec.decode(&ch, 1, data, replies);
    }
    EXPECT_EQ(codec.comPortAccepted(), true);
    // Worked value: the payload 0, 1, 0xc2 and the doubled IAC IAC read big-endian as 0x00 0x01
    // 0xc2 0xff, which is 0x0001c2ff.
    EXPECT_EQ(codec.serverSettings().baud, 0x0001c2ffu);
    EXPECT_EQ(codec.serverSettings().dataSize, 8);
    EXPECT_EQ(codec.serverSettings().parity, 3);
    EXPECT_EQ(codec.serverSettings().stopSize, 1);
    EXPECT_FALSE(codec.serverSettings().control) << "never answered";
    EXPECT_EQ(codec.droppedSubnegotiations(), 0u);
    EXPECT_EQ(data, "");

    // This baud answer's payload is twice kMaxSubnegotiation. The codec counts it once as dropped
    // and keeps the baud decoded earlier instead of applying a cut-off value.
    const std::string longOne = bytes({IAC, SB, 44, 101}) +
                                std::string(TelnetCodec::kMaxSubnegotiation * 2, '\0') +
                                bytes({IAC, SE});
    codec.decode(longOne.data(), longOne.size(), data, replies);
    EXPECT_EQ(codec.droppedSubnegotiations(), 1u);
    EXPECT_EQ(codec.serverSettings().baud, 0x0001c2ffu) << "a dropped answer changes nothing";

    TelnetCodec refused;
    refused.greeting();
    const std::string dont = bytes({IAC, DONT, 44});
    refused.decode(dont.data(), dont.size(), data, replies);
    EXPECT_EQ(refused.comPortAccepted(), false);
}

TEST(TelnetCodec, RequestsOnTheWire) {
    TelnetCodec codec;
    // The greeting offers WILL for options 0, 3 and 44 and asks DO for 0 and 3. These are the
    // options whose answers the decode cases treat as replies to the client's own requests.
    EXPECT_EQ(codec.greeting(),
              bytes({IAC, WILL, 0, IAC, WILL, 3, IAC, WILL, 44, IAC, DO, 0, IAC, DO, 3}));
    EXPECT_EQ(TelnetCodec::escape("a\xff\xff"
                                  "b",
                                  4),
              "a\xff\xff\xff\xff"
              "b");
    LineSettings s;
    s.baud = 57600;
    s.parity = SerialParity::Even;
    s.dtr = ModemLine::Active;
    // Worked value: 57600 is 0xe100, sent big-endian as 0, 0, 0xe1, 0 under code 1. Code 2 then
    // carries data size 8, code 3 parity 3 for Even, code 4 stop size 1 and code 5 control 1.
    // Setting dtr Active adds no request.
    EXPECT_EQ(TelnetCodec::lineSettingsRequests(s),
              bytes({IAC, SB, 44,  1,   0,   0,   0xe1, 0,  IAC, SE,  IAC, SB,  44,
                     2,   8,  IAC, SE,  IAC, SB,  44,   3,  3,   IAC, SE,  IAC, SB,
                     44,  4,  1,   IAC, SE,  IAC, SB,   44, 5,   1,   IAC, SE}))
        << "no modem-line request";
    s.baud = 0xff;
    s.parity = SerialParity::Odd;
    s.ctsOutputFlow = true;
    const std::string odd = TelnetCodec::lineSettingsRequests(s);
    // Baud 0xff is sent as 0, 0, 0, IAC IAC, so the first request grows to 11 bytes. Odd parity is
    // sent as 2, and ctsOutputFlow turns the control value into 3.
    EXPECT_EQ(odd.substr(0, 11), bytes({IAC, SB, 44, 1, 0, 0, 0, IAC, IAC, IAC, SE}));
    EXPECT_NE(odd.find(bytes({IAC, SB, 44, 3, 2, IAC, SE})), std::string::npos);
    EXPECT_NE(odd.find(bytes({IAC, SB, 44, 5, 3, IAC, SE})), std::string::npos);
    EXPECT_EQ(TelnetCodec::purgeRequest(), bytes({IAC, SB, 44, 12, 3, IAC, SE}));
}

// Every accepted text must come back unchanged from text(), so each valid case is a round trip.
// Network forms need the scheme rfc2217 or tcp, a nonempty host and a plain decimal port between 1
// and 65535. An IPv6 host is accepted only inside brackets, and text() puts the brackets back.
TEST(PortAddress, ParsesAndFormats) {
    using K = PortAddress::Kind;
    struct Case {
        const char* text;
        std::optional<PortAddress> expected;
    };
    const Case cases[] = {
        {"/dev/ttyS0", PortAddress{K::Device, "/dev/ttyS0", {}, 0}},
        {"rfc2217://lab-server.example:4001",
         PortAddress{K::Rfc2217, {}, "lab-server.example", 4001}},
        {"tcp://10.0.0.7:2000", PortAddress{K::Tcp, {}, "10.0.0.7", 2000}},
        {"tcp://[::1]:2000", PortAddress{K::Tcp, {}, "::1", 2000}},
        {"", std::nullopt},
        {"telnet://host:23", std::nullopt},
        {"tcp://host", std::nullopt},
        {"tcp://host:", std::nullopt},
        {"tcp://:2000", std::nullopt},
        {"tcp://host:0", std::nullopt},
        {"tcp://host:65536", std::nullopt},
        {"tcp://host:20x", std::nullopt},
        {"tcp://host:+20", std::nullopt},
        {"tcp://-host:20", std::nullopt},
        {"tcp://ho st:20", std::nullopt},
        {"tcp://[host]:20", std::nullopt},
        {"tcp://[::1]20", std::nullopt},
        {"tcp://::1:20", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = PortAddress::parse(c.text);
        EXPECT_EQ(parsed, c.expected) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->text(), c.text);
        }
    }
}

// readAddresses returns only the valid entries of [Ports], keyed by port number; the key above the
// group is ignored. Keys must be port numbers from 1 to 100, and values must parse as addresses.
// Rejections follow the group's text key order, which is why 13 and 14 come before 9.
TEST(PortTable, SettingsGroupMapsNumbersToAddresses) {
    QTemporaryDir dir;
    const QString file = dir.filePath("TavroModuleApp.conf");
    std::ofstream(file.toStdString()) << "LaserControllerAccessCode=1234567\n"
                                         "[Ports]\n"
                                         "5=rfc2217://127.0.0.1:4001\n"
                                         "7=tcp://lab-server:2000\n"
                                         "8=/dev/serial/by-id/usb-unit\n"
                                         "9=ftp://nowhere:21\n"
                                         "0=tcp://127.0.0.1:1\n"
                                         "x=tcp://127.0.0.1:1\n"
                                         "13=bogus\n"
                                         "14=\n";
    QStringList rejected;
    const auto addresses = PortTable::readAddresses(file, &rejected);
    EXPECT_EQ(addresses, (std::map<int, std::string>{{5, "rfc2217://127.0.0.1:4001"},
                                                     {7, "tcp://lab-server:2000"},
                                                     {8, "/dev/serial/by-id/usb-unit"}}));
    // Each entry left out is named with what it held and why (in the group's key order).
    const QString notAnAddress =
        ": not an address (rfc2217://HOST:PORT, tcp://HOST:PORT or an absolute device path)";
    EXPECT_EQ(rejected.join('\n').toStdString(),
              QStringList({"0=tcp://127.0.0.1:1: not a port number from 1 to 100",
                           "13=bogus" + notAnAddress, "14=" + notAnAddress,
                           "9=ftp://nowhere:21" + notAnAddress,
                           "x=tcp://127.0.0.1:1: not a port number from 1 to 100"})
                  .join('\n')
                  .toStdString());

    // fromEnvironment reads the same file under XDG_CONFIG_HOME/Tavro and takes default device
    // paths from TAVRO_PORT_DIR. A number without a valid entry, such as the rejected 13 or the
    // absent 4, therefore resolves to /ports/COM plus the number.
    QProcessEnvironment env;
    env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
    QDir().mkpath(dir.path() + "/config/Tavro");
    QFile::copy(file, dir.path() + "/config/Tavro/TavroModuleApp.conf");
    env.insert("TAVRO_PORT_DIR", "/ports");
    const PortTable table = PortTable::fromEnvironment(env);
    const QString settings = dir.path() + "/config/Tavro/TavroModuleApp.conf";
    ASSERT_EQ(table.settingsProblems().size(), rejected.size());
    EXPECT_EQ(table.settingsProblems().value(1).toStdString(),
              ("the settings file " + settings + ", group [Ports]: 13=bogus" + notAnAddress +
               "; the entry is left out")
                  .toStdString());
    EXPECT_EQ(table.devicePath(13), "/ports/COM13") << "the entry left out leaves the table's";
    EXPECT_EQ(table.devicePath(4), "/ports/COM4");
    EXPECT_EQ(table.devicePath(5), "rfc2217://127.0.0.1:4001");
    // label and portOf match the exact address text, so a different port in the address finds no
    // entry.
    EXPECT_EQ(table.label(7), "COM7 (tcp://lab-server:2000)");
    EXPECT_EQ(table.portOf("tcp://lab-server:2000"), 7);
    EXPECT_FALSE(table.portOf("tcp://lab-server:2001"));
}
