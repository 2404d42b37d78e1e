#include "platform/ui/animation.h"

#include <QCoreApplication>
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
    auto* anim = new QVariantAnimation(owner);
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    anim->setDuration(kTransitionMs);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    // The closures may hold the last reference to what owns the animation (a dismissed
    // controller and its view): once run, they are let go in a later turn, never while the
    // animation is still being finished or destroyed.
    struct Closures {
        std::function<void(double)> step;
        std::function<void()> done;
    };
    auto closures = std::make_shared<Closures>(Closures{std::move(step), std::move(done)});
    // An owner destroyed before the end takes the animation with it: the closures, not run, go
    // in a later turn too, not from inside the owner's destruction.
    QObject::connect(anim, &QObject::destroyed, [closures] {
        if (!closures->step && !closures->done) return;
        Closures held = std::move(*closures);
        *closures = Closures{};
        if (auto* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [held = std::move(held)] {}, Qt::QueuedConnection);
    });
    QObject::connect(anim, &QVariantAnimation::valueChanged, anim, [closures](const QVariant& v) {
        if (closures->step) closures->step(v.toDouble());
    });
    QObject::connect(anim, &QVariantAnimation::finished, anim, [closures] {
        Closures ran = std::move(*closures);
        *closures = Closures{};
        if (ran.step) ran.step(1.0);
        if (ran.done) ran.done();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [ran = std::move(ran)] {}, Qt::QueuedConnection);
    });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace platform::ui
