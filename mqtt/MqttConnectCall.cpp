#include "MqttConnectCall.h"

#include <QMetaObject>
#include <QObject>

#include <mosquitto.h>

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

struct Workers
{
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<MqttConnectCall>> waiting;
    int count = 0;
    int idle = 0;
};

// Never destroyed: at exit a worker may still be inside a call, and must
// find its lock where it left it.
Workers &workers()
{
    static Workers *const shared = new Workers;
    return *shared;
}

} // namespace

std::shared_ptr<MqttConnectCall> MqttConnectCall::start(mosquitto *handle, Call call, QObject *receiver, Done done)
{
    std::shared_ptr<MqttConnectCall> made(new MqttConnectCall);
    made->m_handle = handle;
    made->m_call = std::move(call);
    made->m_receiver = receiver;
    made->m_done = std::move(done);

    Workers &shared = workers();
    std::lock_guard lock(shared.mutex);
    shared.waiting.push_back(made);
    if (shared.waiting.size() > std::size_t(shared.idle) && shared.count < kMostWorkers) {
        // A worker takes no signal: the loop's thread is the one to hear a stop.
        sigset_t all;
        sigset_t before;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            std::thread(&MqttConnectCall::work).detach();
            ++shared.count;
        } catch (const std::system_error &) {
            // No thread now: those there are take the call in turn, and a
            // client that waits too long gives it up.
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    shared.wake.notify_one();
    return made;
}

void MqttConnectCall::work()
{
    Workers &shared = workers();
    std::unique_lock lock(shared.mutex);
    for (;;) {
        ++shared.idle;
        shared.wake.wait(lock, [&] { return !shared.waiting.empty(); });
        --shared.idle;
        const std::shared_ptr<MqttConnectCall> call = std::move(shared.waiting.front());
        shared.waiting.pop_front();
        call->m_stage = Stage::Running;
        lock.unlock();

        Result result;
        result.code = call->m_call(call->m_handle);
        result.errorNumber = errno;

        lock.lock();
        if (call->m_stage == Stage::Abandoned) {
            mosquitto *handle = std::exchange(call->m_handle, nullptr);
            lock.unlock();
            mosquitto_destroy(handle);
            lock.lock();
            continue;
        }
        call->m_stage = Stage::Returned;
        call->m_result = result;
        // Posted under the lock: the receiver, which abandons the call
        // before it goes, is still there.
        QMetaObject::invokeMethod(call->m_receiver, [call] { call->deliver(); }, Qt::QueuedConnection);
    }
}

void MqttConnectCall::deliver()
{
    Done done;
    {
        std::lock_guard lock(workers().mutex);
        if (m_stage != Stage::Returned)
            return;
        done = std::move(m_done);
    }
    done(m_result);
}

mosquitto *MqttConnectCall::take()
{
    std::lock_guard lock(workers().mutex);
    if (m_stage != Stage::Returned)
        return nullptr;
    m_stage = Stage::Taken;
    return std::exchange(m_handle, nullptr);
}

void MqttConnectCall::abandon()
{
    mosquitto *handle = nullptr;
    {
        Workers &shared = workers();
        std::lock_guard lock(shared.mutex);
        switch (m_stage) {
        case Stage::Waiting:
            for (auto waiting = shared.waiting.begin(); waiting != shared.waiting.end(); ++waiting) {
                if (waiting->get() == this) {
                    shared.waiting.erase(waiting);
                    break;
                }
            }
            handle = std::exchange(m_handle, nullptr);
            break;
        case Stage::Returned:
            handle = std::exchange(m_handle, nullptr);
            break;
        case Stage::Running:
        case Stage::Taken:
        case Stage::Abandoned:
            break;
        }
        if (m_stage != Stage::Taken)
            m_stage = Stage::Abandoned;
        m_done = {};
    }
    if (handle)
        mosquitto_destroy(handle);
}

MqttConnectCall::~MqttConnectCall()
{
    // The last owner; a handle not taken is no one's.
    if (m_handle)
        mosquitto_destroy(m_handle);
}
