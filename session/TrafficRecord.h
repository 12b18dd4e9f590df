#pragma once

#include "Commands.h"
#include "CommandOrigin.h"
#include "LinkEvent.h"
#include "PasswordEcho.h"

#include <QString>

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What went over the link and what happened to it, for the traffic view:
// each command sent, each read received, and the link's events, newest last.
//
// It holds no widgets, so tests and benchmarks drive it without a window. It
// uses QtCore's QString all the same: event texts arrive as QString (error
// boxes, addresses) and the lines end up in a Qt view.
//
// Recording is cheap, because it goes on at every command and read whether
// the view is open or not: a line keeps the bytes and a time stamp, and is
// turned into text only when the view shows it.
//
// The password never enters the record. A command's password is cut out as
// the command is recorded, and the line shows a fixed mask in its place that
// does not tell how long the password is. A module that echoes commands back
// has the value of every password field cut out of its reads, whatever it
// holds (see protocol::PasswordEcho), with the same mask in its place.
class TrafficRecord
{
public:
    enum class Kind {
        Sent,     // a command to the module
        Received, // the bytes of one read from the module
        Link,     // listening, a module connecting or leaving, a failure
        Error,    // the text of an error box
        Message,  // the text of a message box
        Mqtt,     // what the bridge to an MQTT broker did: a command it took or ignored, the broker's link
    };

    // Older lines drop off once this many are held, so memory stays flat
    // however long the console runs.
    static constexpr std::size_t kCapacity = 10'000;
    // The fewest lines a record holds: markNotSent() finds the commands it
    // marks among the newest lines, and a link holds no more than a few
    // commands that have not gone out whole.
    static constexpr std::size_t kLeastCapacity = 64;
    // Bytes of one command or read kept for showing; a flood's huge reads
    // show their start and how much more came.
    static constexpr std::size_t kShownBytes = 256;
    // Stands for the password in every command, whatever its length.
    static constexpr std::string_view kPasswordMask = "********";

    struct Line
    {
        quint64 number = 0; // 1 for the first line of the run; numbers are never reused
        qint64 time = 0;    // milliseconds since the epoch, as the computer's clock shows it
        qint64 elapsed = 0; // milliseconds on a clock that is never set: for durations
        Kind kind = Kind::Sent;
        CommandOrigin origin = CommandOrigin::Window; // where a command came from
        // A command the polling timer sent.
        bool fromPolling() const { return kind == Kind::Sent && origin == CommandOrigin::Polling; }
        std::string bytes;          // the bytes without the password, or an event's text in UTF-8
        std::vector<std::size_t> masks; // where the password stood in bytes, ascending
        std::size_t moreBytes = 0;  // bytes beyond kShownBytes, not kept
        bool notSent = false;       // a command the link ended on before it went out whole
        std::optional<LinkEvent> link; // a link event as a value; bytes hold its words
    };

    // Milliseconds; tests give clocks of their own. The first is the
    // computer's clock, since the epoch, for the time a line shows; it may
    // be set back or forward. The second never is (a monotonic clock, from
    // any fixed start): durations between lines are measured on it.
    using Clock = std::function<qint64()>;

    explicit TrafficRecord(Clock clock = {}, Clock elapsedClock = {});

    // A command as it went to the module, from where it came: the password
    // is cut out where the built text says it stands, nothing searched.
    void command(const protocol::CommandText &sent, CommandOrigin origin);
    // The same for a text the caller knows only as text, built with this
    // password (a test's or a benchmark's, a text kept elsewhere): every
    // command is a fixed start ending in "?PW=", the password verbatim, then
    // the rest, so the password is exactly the password.size() bytes after
    // the first "?PW=". A text that does not hold the password there is not
    // a command of ours: it is masked whole. From polling, or the window.
    void command(std::string_view text, std::string_view password, bool fromPolling);
    // The same where the caller knows where the password stands in the text
    // (passwordLength bytes from passwordOffset): nothing is searched again.
    void command(std::string_view text, std::size_t passwordOffset, std::size_t passwordLength, bool fromPolling);

    // The bytes of one read, exactly as they came, but for the values of
    // password fields: a module that echoes commands sends back whatever
    // password they were built with, an old one or a part typed so far among
    // them, so a field's value is cut out whatever it holds. `password` is
    // the one in the field now, cut out whole even where it holds "&". An
    // echo cut across reads is followed from one read into the next.
    void read(std::string_view bytes, std::string_view password = {});

    // The last `count` commands never went out whole: the link ended first.
    // Each line marked is given to the line listeners once more, marked, so
    // that a log on disk says so too (its number tells it is the same line).
    void markNotSent(int count);

    // One of the link's events, kept as a value with its words (a Link line).
    void link(const LinkEvent &event);

    // A box's text, or a link event in words of its own.
    void event(Kind kind, const QString &text);

    // What the MQTT bridge did, in its words, which may hold bytes a client
    // of the broker sent: shown escaped as a read is, and cut as it is.
    void mqtt(std::string_view text);

    // Drops every line; numbering goes on.
    void clear();

    // How many lines are held (kCapacity unless set), at least
    // kLeastCapacity. Where nothing shows the record, only its listeners
    // read it (a program without a window): a few lines do. The oldest
    // lines beyond the new capacity are dropped.
    void setCapacity(std::size_t capacity);
    std::size_t capacity() const { return m_capacity; }

    // Called after each line is added, so a view can wake when there is
    // something to show instead of looking at a clock. One at a time; an
    // empty function stops it.
    void setOnAdded(std::function<void()> onAdded);

    // Given each line as it is added, before setOnAdded's function runs, and
    // again when markNotSent marks it (with notSent set), for
    // whoever keeps or counts the lines beyond the record (the audit log on
    // disk, the link statistics). Any number of them, called in the order
    // they were added; the id removes one.
    using LineListener = std::function<void(const Line &)>;
    using ListenerId = int;
    ListenerId addLineListener(LineListener listener);
    void removeLineListener(ListenerId id);

    const std::deque<Line> &lines() const { return m_lines; }
    // The times the record's clocks give now, as lines get them.
    qint64 now() const { return m_clock(); }
    qint64 elapsedNow() const { return m_elapsedClock(); }
    // The number of the newest line ever recorded, 0 before the first.
    quint64 lastNumber() const { return m_lastNumber; }

    // "hh:mm:ss.mmm  kind  text", the time in local time.
    static QString format(const Line &line);
    // The line's text alone: bytes with control bytes, the backslash and
    // bytes above 0x7E escaped (\r, \n, \t, \\, \x00, \xB5), the mask where
    // the password stood.
    static QString text(const Line &line);
    // The word for a line's kind, as the view shows it.
    static QString kindWord(Kind kind);
    // The kind's word is padded to this in a line, the view's and the
    // audit log's alike, so that texts start in one column.
    static constexpr int kKindColumn = 7;

private:
    Line &add(Kind kind);
    Line &addCommand(CommandOrigin origin);
    // Keeps a command's text with the password cut out where it stands, then
    // tells of the line.
    void keepCommand(Line &line, std::string_view text, std::size_t passwordOffset, std::size_t passwordLength);
    void added();
    // Keeps the first kShownBytes of the bytes outside the hidden ranges, with
    // a mask where each range stood.
    static void keepShown(Line &line, std::string_view bytes,
                          const std::vector<std::pair<std::size_t, std::size_t>> &hidden);

    Clock m_clock;
    Clock m_elapsedClock;
    // Password fields in the module's reads, followed from read to read.
    protocol::PasswordEcho m_echo;
    std::function<void()> m_onAdded;
    std::vector<std::pair<ListenerId, LineListener>> m_lineListeners;
    ListenerId m_lastListenerId = 0;
    std::deque<Line> m_lines;
    std::size_t m_capacity = kCapacity;
    quint64 m_lastNumber = 0;
};
