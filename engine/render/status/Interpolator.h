// Easing curves of the map animation. Each gives the displacement from
// `from` at time t of a move to `to` that lasts `duration` milliseconds.
// Plain values; any thread.
#pragma once

namespace _korva_framework {

class Interpolator {
 public:
  virtual ~Interpolator() = default;
  void Init(double from, double to, double duration) {
    from_ = from;
    to_ = to;
    duration_ = duration;
  }
  // Displacement at t (0 <= t <= duration). A duration that is not positive
  // has no curve to follow: the whole move is already done.
  double GetValue(double t) const {
    if (!(duration_ > 0)) return to_ - from_;
    return (to_ - from_) * Shape(t / duration_);
  }

 protected:
  // The share of the move done at x = t / duration.
  virtual double Shape(double x) const = 0;

 private:
  double from_ = 0;
  double to_ = 0;
  double duration_ = 0;
};

// Cubic ease-out: 1 - (1 - x)^3.
class AccelerationDecelerationInterpolator final : public Interpolator {
 protected:
  double Shape(double x) const override { return 1 - (1 - x) * (1 - x) * (1 - x); }
};

// Quadratic ease-out: 1 - (1 - x)^2.
class DecelarationInterpolator final : public Interpolator {
 protected:
  double Shape(double x) const override { return 1 - (1 - x) * (1 - x); }
};

// Quadratic ease-in: x^2.
class AccelerationInterpolator final : public Interpolator {
 protected:
  double Shape(double x) const override { return x * x; }
};

}  // namespace _korva_framework
