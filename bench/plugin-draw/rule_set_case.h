// The rule-set case of plugin-draw; true when its goal is met.
#pragma once

#include <functional>

// Paints the rule set on 64 panes in the same frame ticks as paintTexts,
// which paints the 64 panes' on-screen texts and answers its microseconds,
// so both meet the machine alike.
bool RunRuleSetCase(const std::function<double()>& paintTexts);
