#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the options dialog does to the live landscape and engine, one primitive
// at a time: its immediate buttons, the light dial, the steps of OK, and the
// repaints of the main window while the dialog holds the loop. Everything the
// dialog changes goes through Shell::RunDialogCommand as one of these, so that
// a recording can note it and a replay can issue it again in the same order.
enum class DialogAction : uint8_t {
    Repaint,          // RenderFrame
    RemakeLevel,      // Landscape::RemakeLevel
    NewTerrain,       // Landscape::NewTerrain
    ExampleTerrain,   // Landscape::ExampleTerrain
    ChangeLightAngle, // Landscape::ChangeLightAngle(first)
    ToggleClouds,     // Landscape::ToggleCloudsCmd
    ToggleFog,        // Engine::ToggleFog
    SwitchFullScreen, // Landscape::SwitchFullScreen on the main window
    ToggleLight,      // Engine::ToggleLight
    ToggleWireframe,  // Engine::ToggleWireframe
    LevelUp,          // Landscape::LevelUp
    LevelDown,        // Landscape::LevelDown
    SwitchEngine,     // Shell::SwitchEngine(first, second)
};

struct DialogCommand {
    DialogAction action = DialogAction::Repaint;
    int32_t first = 0;  // the angle change; the API of a switch
    int32_t second = 0; // the method of a switch

    bool operator==(const DialogCommand&) const = default;
};

// The word of an action in a demo ("repaint", "light-angle", "switch", ...)
// and how many numbers follow it (0, 1 or 2).
std::string_view DialogActionName(DialogAction action);
int DialogActionArguments(DialogAction action);
std::optional<DialogAction> DialogActionNamed(std::string_view name);
