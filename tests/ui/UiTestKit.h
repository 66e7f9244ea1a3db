#pragma once
// What the window tests of the client share: a private data root and settings pointing at a
// development service of their own, accounts and published apps made there, stored sign-ins,
// and input pushed into the window system the way a person's hands make it.
#include <SDL.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../app/WindowTestKit.h"
#include "support/DevServiceProcess.h"
#include "support/TempDir.h"
#include "toolkit/CControlUI.h"

namespace vell::test {

class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Points the settings at the service (again, after it moved to another port).
    void UseService();
    // Registers an account at the service; its user id.
    std::string RegisterAccount(const std::string& name, const std::string& password);
    // Lists an app as built for the user, with a small picture; the service is restarted to
    // read it, so call this before any window runs.
    void AddPublishedApp(long long id, const std::string& userId, const std::string& name);
    // A row of remembered sign-ins.
    void StoreUser(const std::string& name, const std::string& password, const std::string& remember,
                   const std::string& autoLogin, const std::string& recent);
    // The rows of remembered sign-ins, without their ids: name, password, remember, auto, recent.
    std::vector<std::vector<std::string>> StoredUsers();
    // An unpublished app of the user with an app folder of its own below books/.
    std::filesystem::path StoreApp(const std::string& userId, const std::string& contentId, const std::string& name);
    int CountApps(const std::string& userId);

    std::unique_ptr<TempDir> home_;
    std::unique_ptr<ScopedEnv> dataHome_;
    std::unique_ptr<ScopedEnv> configHome_;
    std::unique_ptr<DevServiceProcess> service_;
    std::vector<std::string> serviceSwitches_;
};

// A 72 x 72 PNG picture whose colour follows `hue`.
void SavePicture(const std::filesystem::path& path, std::uint8_t hue);
// The newest visible window (top-level or child) of a window class, or nullptr.
HWND FindWindowOfClass(const std::string& className);
CControlUI* Control(HWND hwnd, const std::string& name);
// Input at a control's centre, in whatever window it lives in.
void ClickControl(CControlUI* control);
// Clicks the edit, selects everything and types the text.
void TypeInto(CControlUI* edit, const std::string& text);
void PressKey(HWND hwnd, SDL_Keycode key, Uint16 modifiers = KMOD_NONE);
// The text of a control, or "<missing>".
std::string TextOf(HWND hwnd, const std::string& name);
// Runs the thread's message loop until the quit request, then clears it.
void RunUntilQuit();

}  // namespace vell::test
