#include "platform/ui/animation.h"

#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <utility>

namespace platform::ui {

namespace {
bool& enabledFlag() {
    static bool enabled = std::getenv("PELLAMO_NO_ANIMATIONS") == nullptr;
    return enabled;
}
}  // namespace

bool animationsEnabled() { return enabledFlag(); }
void setAnimationsEnabled(bool enabled) { enabledFlag() = enabled; }

void animate(QWidget* owner, bool animated, std::function<void(double)> step, std::function<void()> done) {
    if (!animated || !animationsEnabled() || !owner) {
        if (step) step(1.0);
        if (done) done();
        return;
    }
    // Not a child of the owner: `done` may delete the owner, and the animation must outlive the
    // signal that runs it. The owner's end ends the animation without `done`.
    auto* anim = new QVariantAnimation();
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    anim->setDuration(kTransitionMs);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    struct Steps {
        std::function<void(double)> step;
        std::function<void()> done;
    };
    auto steps = std::make_shared<Steps>(Steps{std::move(step), std::move(done)});
    QObject::connect(anim, &QVariantAnimation::valueChanged, anim, [steps](const QVariant& v) {
        if (steps->step) steps->step(v.toDouble());
    });
    QObject::connect(anim, &QVariantAnimation::finished, anim, [steps] {
        auto finalStep = std::exchange(steps->step, {});
        auto finish = std::exchange(steps->done, {});
        if (finalStep) finalStep(1.0);
        if (finish) finish();
        // What the callbacks hold may be the last owner of the owner widget (a dismissed
        // controller and its view): it goes in a later turn, never while the animation, a child
        // of that widget, is still finishing or being deleted.
        QTimer::singleShot(0, [held = std::make_shared<Steps>(Steps{std::move(finalStep), std::move(finish)})] {});
    });
    QObject::connect(owner, &QObject::destroyed, anim, [anim] {
        anim->disconnect();
        anim->stop();
        anim->deleteLater();
    });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace platform::ui
