// The frequency feature: typing a frequency in MHz and tuning it from the
// keyboard, every accepted value sent to the rig at once.
//
// EnterFrequency (console/features.h) runs the feature as a small state
// machine: the start test, the prompt and fine tuning hand over to each other
// by returning the next state, so going round between the prompt and tuning
// any number of times never deepens the call stack.
#pragma once

#include "console/console_state.h"

namespace console {

enum class FrequencyStep {
  StartTest,  // no frequency set yet: prompt; otherwise straight to tuning
  Prompt,
  FineTune,
  Leave,      // back to the main menu
};

// The rig's range, both ends included, as single-precision values.
inline constexpr float kLowestFrequency = 0.5f;
inline constexpr float kHighestFrequency = 29.99999f;

// The start test: prompt while Frequency is 0, otherwise tune. A frequency
// another program gave the rig counts as set.
FrequencyStep StartTest(ConsoleState& state);

// Asks for a frequency in the field of row 4 from column 7. A value in range
// is sent and tuning follows; any other value is kept in Frequency, unsent,
// and the start test follows.
FrequencyStep PromptFrequency(ConsoleState& state);

// Tunes Frequency from the keyboard until F (returns Prompt) or O (returns
// Leave).
FrequencyStep FineTune(ConsoleState& state);

}  // namespace console
