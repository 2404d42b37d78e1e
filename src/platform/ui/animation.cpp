#include "platform/ui/animation.h"

#include <QVariantAnimation>
#include <QWidget>
#include <cstdlib>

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
    QObject::connect(anim, &QVariantAnimation::valueChanged, anim, [step](const QVariant& v) {
        if (step) step(v.toDouble());
    });
    QObject::connect(anim, &QVariantAnimation::finished, anim, [step, done] {
        if (step) step(1.0);
        if (done) done();
    });
    QObject::connect(owner, &QObject::destroyed, anim, [anim] {
        anim->disconnect();
        anim->stop();
        anim->deleteLater();
    });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace platform::ui
