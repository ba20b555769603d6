#pragma once

#include <cstdint>
#include <string>

namespace ferrymark::control {

// Dispatch ids of the control's events.
namespace dispid {
inline constexpr int RanOnce = 1;
inline constexpr int StartSync = 2;
inline constexpr int GotError = 3;
inline constexpr int Click = 4;
inline constexpr int DblClick = 5;
inline constexpr int KeyDown = 6;
inline constexpr int KeyPress = 7;
inline constexpr int KeyUp = 8;
inline constexpr int MouseDown = 9;
inline constexpr int MouseMove = 10;
inline constexpr int MouseUp = 11;
}  // namespace dispid

// The host's event sink. Events are delivered synchronously: the handler runs to its end before
// the control goes on. Click to MouseUp are part of the interface and never raised.
class FerrymarkEvents {
 public:
  virtual ~FerrymarkEvents() = default;
  virtual void RanOnce() {}
  virtual void StartSync() {}
  // A copy of the control's text: a change the handler makes is not seen by the control.
  virtual void GotError(std::string& Error) { (void)Error; }
  virtual void Click() {}
  virtual void DblClick() {}
  virtual void KeyDown(std::int16_t& KeyCode, std::int16_t& Shift) { (void)KeyCode, (void)Shift; }
  virtual void KeyPress(std::int16_t& KeyAscii) { (void)KeyAscii; }
  virtual void KeyUp(std::int16_t& KeyCode, std::int16_t& Shift) { (void)KeyCode, (void)Shift; }
  virtual void MouseDown(std::int16_t& Button, std::int16_t& Shift, float& x, float& y) {
    (void)Button, (void)Shift, (void)x, (void)y;
  }
  virtual void MouseMove(std::int16_t& Button, std::int16_t& Shift, float& x, float& y) {
    (void)Button, (void)Shift, (void)x, (void)y;
  }
  virtual void MouseUp(std::int16_t& Button, std::int16_t& Shift, float& x, float& y) {
    (void)Button, (void)Shift, (void)x, (void)y;
  }
};

}  // namespace ferrymark::control
