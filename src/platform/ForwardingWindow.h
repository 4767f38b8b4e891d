#pragma once

#include "platform/Window.h"

namespace platform {

// A window that hands every call on to another one, for windows that note or
// decide a few calls themselves (a recording notes whether the display gave
// the full-screen mode; a replay gives the answer the recording noted). The
// target must outlive it.
class ForwardingWindow : public Window {
public:
    explicit ForwardingWindow(Window& target) : target(target) {}

    void SetPopupStyle(bool popup) override { target.SetPopupStyle(popup); }
    void MoveToOrigin() override { target.MoveToOrigin(); }
    bool EnterFullScreenMode() override { return target.EnterFullScreenMode(); }
    void LeaveFullScreenMode() override { target.LeaveFullScreenMode(); }
    void ShowCursor(bool show) override { target.ShowCursor(show); }
    void ShowAndFocus() override { target.ShowAndFocus(); }
    std::unique_ptr<GlContext> CreateGlContext(GlContextError* error) override
    {
        return target.CreateGlContext(error);
    }
    void PresentSoftware(const uint32_t* pixels, int width, int height, int pitch) override
    {
        target.PresentSoftware(pixels, width, height, pitch);
    }
    void PresentSoftwareInBands(const uint32_t* pixels, int width, int height, int pitch,
                                const RowBands& bands) override
    {
        target.PresentSoftwareInBands(pixels, width, height, pitch, bands);
    }
    void ShowNotice(std::string_view text) override { target.ShowNotice(text); }
    Picture Capture() override { return target.Capture(); }
    bool PumpEvents(const std::function<void()>& repaint) override
    {
        return target.PumpEvents(repaint);
    }
    bool WaitEvents(const std::function<void()>& repaint, int timeoutMs = -1) override
    {
        return target.WaitEvents(repaint, timeoutMs);
    }
    void RequestQuit() override { target.RequestQuit(); }

protected:
    Window& target;
};

} // namespace platform
