#pragma once
// When the main window reads its published list again, apart from its drawing. After an
// accepted upload the service needs a while to build the app, so the list is read again about
// three seconds later, and again until every build awaited is listed. Pure state: the window
// calls Tick() on each refresh timer tick and shows and starts what it says.
namespace vell {

class PublishedListRefresh {
public:
    // The values are what RefreshState() has always reported.
    enum State : int {
        kOff = 0,             // signed out: nothing is read
        kResting = 1,         // the list is read and nothing is awaited
        kAwaitingBuilds = 2,  // counting the ticks before the next read
        kLoading = 3,         // reading, with the loading frames turning
    };
    // Ticks of the refresh timer between an accepted upload and the next read.
    static constexpr int kTicksBeforeReload = 20;
    static constexpr int kLastFrame = 8;

    struct TickResult {
        int frame = -1;          // the loading frame to show, or -1 for none
        bool startLoad = false;  // a read of the list should start
    };

    State state() const { return state_; }
    int pendingBuilds() const { return pendingBuilds_; }
    bool loading() const { return loading_; }
    int ticks() const { return ticks_; }
    // The refresh timer runs only while a read waits or runs.
    bool WantsTicks() const { return state_ == kAwaitingBuilds || state_ == kLoading; }

    // The first sign-in: the first read starts with the window.
    void SignedIn() { state_ = kLoading; }
    // Log-out: nothing more is read or awaited.
    void SignedOut();
    // One refresh timer tick. `transfersRun` says a download or deletion runs, which a read
    // must wait for.
    TickResult Tick(bool transfersRun);
    // A read of the list started, or could not start after all.
    void LoadStarted() { loading_ = true; }
    void LoadNotStarted() { loading_ = false; }
    // An app of the list arrived. `behindPlaceholder` is how many items follow it when it took
    // the place of the first placeholder (0 otherwise): those are builds still awaited.
    void AppListed(int behindPlaceholder);
    // The read ended: it rests unless builds are still awaited.
    void LoadDone();
    // The service accepted an upload of the signed-in publisher: its build is awaited.
    void AppAccepted();

private:
    State state_ = kLoading;
    int ticks_ = 0;
    int frame_ = 0;
    int pendingBuilds_ = 0;
    bool loading_ = false;
};

}  // namespace vell
