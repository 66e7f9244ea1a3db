#pragma once
// The base of every background task: started once, runs Run() once on its own thread, and
// the destructor waits for that thread. A task takes copies of all its inputs when it is
// made and reports only by posting messages; Run() must post its completion message last
// and touch no member after it, since the receiver may delete the task at once.
//
// Every task class calls Join() first thing in its own destructor: the base destructor runs
// after the derived members are gone, too late for a thread that is still in Run().
#include <atomic>
#include <thread>

namespace vell {

class TaskThread {
public:
    TaskThread() = default;
    virtual ~TaskThread();
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

    // 0 when the thread started; -1 when this task was started before or no thread could be made.
    int Start();
    bool WasStarted() const { return started_; }

protected:
    virtual void Run() = 0;
    // Waits for the thread to end; safe to call more than once.
    void Join();

private:
    void Main();
    std::thread thread_;
    std::atomic<bool> started_{false};
};

}  // namespace vell
