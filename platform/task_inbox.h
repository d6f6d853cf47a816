#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace korvel {

// Work that other threads hand to the one thread that owns some state, which runs it at a
// point of its own choosing: they post, and never write the owner's members themselves.
class TaskInbox {
public:
    using Task = std::function<void()>;

    // Any thread.
    void Post(Task task) {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }

    // The owner: runs what was posted so far, in order; what is posted meanwhile waits for
    // the next call.
    void RunPending() {
        std::vector<Task> tasks;
        {
            std::lock_guard lock(m_mutex);
            tasks.swap(m_tasks);
        }
        for (Task& task : tasks) {
            task();
        }
    }

private:
    std::mutex m_mutex;
    std::vector<Task> m_tasks;
};

}  // namespace korvel
