#pragma once

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

// Keeps this process's descriptors used up until released.
class DescriptorExhaustion
{
public:
    DescriptorExhaustion()
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        // A low limit makes exhausting it quick and sure.
        rlimit low = m_saved;
        low.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, 1024);
        setrlimit(RLIMIT_NOFILE, &low);
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            m_held.push_back(fd);
        }
    }
    ~DescriptorExhaustion()
    {
        release();
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    void release()
    {
        for (int fd : m_held)
            ::close(fd);
        m_held.clear();
    }

private:
    rlimit m_saved{};
    std::vector<int> m_held;
};
