// The rule-set case of plugin-draw; true when its goal is met.
#pragma once

bool RunRuleSetCase(double textPaintP99Micros);
