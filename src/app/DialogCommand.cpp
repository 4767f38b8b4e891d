/*
 * Keeps one table that ties each dialog action to its text word and its number of arguments. The
 * three lookups scan that same table, so word and action convert back and forth consistently.
 */
#include "app/DialogCommand.h"

namespace {

struct ActionName {
    DialogAction action;
    std::string_view name;
    int arguments;
};

// A new DialogAction needs a row here, or it is named "?", reports 0 arguments and cannot be found
// by name. Words must stay unique, since the first match wins.
constexpr ActionName kActions[] = {
    {DialogAction::Repaint, "repaint", 0},
    {DialogAction::RemakeLevel, "remake-level", 0},
    {DialogAction::NewTerrain, "new-terrain", 0},
    {DialogAction::ExampleTerrain, "example-terrain", 0},
    {DialogAction::ChangeLightAngle, "light-angle", 1},
    {DialogAction::ToggleClouds, "toggle-clouds", 0},
    {DialogAction::ToggleFog, "toggle-fog", 0},
    {DialogAction::SwitchFullScreen, "full-screen", 0},
    {DialogAction::ToggleLight, "toggle-light", 0},
    {DialogAction::ToggleWireframe, "toggle-wireframe", 0},
    {DialogAction::LevelUp, "level-up", 0},
    {DialogAction::LevelDown, "level-down", 0},
    {DialogAction::SwitchEngine, "switch-engine", 2},
};

} // namespace

std::string_view DialogActionName(DialogAction action)
{
    for (const ActionName& entry : kActions)
        if (entry.action == action)
            return entry.name;
    return "?";
}

int DialogActionArguments(DialogAction action)
{
    for (const ActionName& entry : kActions)
        if (entry.action == action)
            return entry.arguments;
    return 0;
}

// The match is exact and case-sensitive; an unknown or empty word gives nullopt.
std::optional<DialogAction> DialogActionNamed(std::string_view name)
{
    for (const ActionName& entry : kActions)
        if (entry.name == name)
            return entry.action;
    return std::nullopt;
}
