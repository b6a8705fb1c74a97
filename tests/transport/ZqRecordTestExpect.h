// The alert check of the record and dispatch tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "tests/transport/ZqRecordTestTools.h"

namespace tvx::test {

// Runs F, which must raise EZqAlertError (Description, Code); End then sent exactly that alert
// at Level, unprotected.
inline void ExpectAlert(TRecordEnd& End, const std::function<void()>& F,
                        TZqAlertDescription Description, TZqErrorCode Code, uint8_t Level = 2) {
  try {
    F();
    ADD_FAILURE() << "no alert";
  } catch (const EZqAlertError& e) {
    EXPECT_EQ(e.Code, Code) << e.Message;
    EXPECT_EQ(e.Description, Description);
  }
  const TBytes sent = End.Drain();
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[0], 21);
  EXPECT_EQ(sent[5], Level);
  EXPECT_EQ(sent[6], TZqLayersHelper::AlertDescriptionToByte(Description));
}

}  // namespace tvx::test
