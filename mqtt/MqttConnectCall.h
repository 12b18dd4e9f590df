#pragma once

#include <functional>
#include <memory>

struct mosquitto;
class QObject;

// One connect call into libmosquitto, made on a worker thread so that what
// the library does blocking in it (the broker's name looked up, the TCP
// connect) never holds an event loop. The workers are shared by every client
// of the process and are at most kMostWorkers, however many clients there
// are; calls beyond them wait their turn in order.
//
// The workers live as long as the process and take no signal: a call stuck
// in a name lookup that never ends is never waited for, neither by a client
// that stops nor at exit, and a call given up is ended by its worker, which
// destroys its handle once the call returns.
class MqttConnectCall
{
public:
    static constexpr int kMostWorkers = 4;

    struct Result
    {
        // The library's code, and the system's errno as the call left it.
        int code = 0;
        int errorNumber = 0;
    };

    using Call = std::function<int(mosquitto *)>;
    using Done = std::function<void(const Result &)>;

    // Runs call(handle) on a worker, the handle the call's until it has
    // returned; then done(result) runs on receiver's thread, unless the call
    // was abandoned first. The receiver abandons the call before it is
    // destroyed.
    static std::shared_ptr<MqttConnectCall> start(mosquitto *handle, Call call, QObject *receiver, Done done);

    // Once done: the handle, the caller's from now on (to destroy).
    mosquitto *take();
    // Nothing more is told and the handle is destroyed: here, when the call
    // has not begun or has returned; else by the worker once it returns.
    void abandon();

    MqttConnectCall(const MqttConnectCall &) = delete;
    MqttConnectCall &operator=(const MqttConnectCall &) = delete;
    ~MqttConnectCall();

private:
    enum class Stage { Waiting, Running, Returned, Taken, Abandoned };

    MqttConnectCall() = default;
    static void work();
    void deliver();

    Stage m_stage = Stage::Waiting;
    mosquitto *m_handle = nullptr;
    Call m_call;
    QObject *m_receiver = nullptr;
    Done m_done;
    Result m_result;
};
