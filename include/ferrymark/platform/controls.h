#pragma once

#include <functional>
#include <string>

namespace ferrymark {

// Stand-ins for the platform's common controls: each keeps the state a view renders and tells
// its observer when that state actually changes.

// Place and size in twips.
struct Placement {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

class VisualElement {
 public:
  using Observer = std::function<void()>;

  explicit VisualElement(Placement placement, bool visible)
      : placement_(placement), visible_(visible) {}

  const Placement& Place() const { return placement_; }
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  void SetObserver(Observer observer) { observer_ = std::move(observer); }

 protected:
  void Changed() const {
    if (observer_) observer_();
  }

 private:
  Placement placement_;
  bool visible_;
  Observer observer_;
};

class CommandButton : public VisualElement {
 public:
  CommandButton(Placement placement, bool visible, bool enabled)
      : VisualElement(placement, visible), enabled_(enabled) {}
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);

 private:
  bool enabled_;
};

// A progress bar with a 32-bit float value. Values outside Min..Max are refused with
// "Invalid property value", as the common control does.
class ProgressBar : public VisualElement {
 public:
  ProgressBar(Placement placement, bool visible, float min, float max, std::string toolTip)
      : VisualElement(placement, visible), min_(min), max_(max), toolTip_(std::move(toolTip)) {}
  float Value() const { return value_; }
  void SetValue(float value);
  float Min() const { return min_; }
  float Max() const { return max_; }
  const std::string& ToolTipText() const { return toolTip_; }

 private:
  float value_ = 0.0f;
  float min_;
  float max_;
  std::string toolTip_;
};

// Alignment codes of a label: 0 left, 1 right, 2 centred.
class Label : public VisualElement {
 public:
  Label(Placement placement, bool visible, std::string caption, int alignment)
      : VisualElement(placement, visible), caption_(std::move(caption)), alignment_(alignment) {}
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);
  int Alignment() const { return alignment_; }
  void SetAlignment(int alignment);

 private:
  std::string caption_;
  int alignment_;
};

}  // namespace ferrymark
