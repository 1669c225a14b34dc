/*
 * Checks a set of nuclei thresholds against the bar order: ThresholdOrderProblem reports a broken
 * order, ThresholdOrderNote a nucleus level above the high cut-off, and each returns an empty
 * string otherwise.
 */
#include "core/thresholds.h"

QString ThresholdOrderProblem(const NucleiThresholds& t) {
    if (t.lowCutOff > t.nucleusLevel)
        return QStringLiteral("the low cut-off (%1) must not lie above the nucleus level (%2)").arg(t.lowCutOff).arg(t.nucleusLevel);
    // Only the first broken rule is reported.
    if (t.minSize > t.maxSize)
        return QStringLiteral("the minimum nucleus size (%1) must not lie above the maximum size (%2)").arg(t.minSize).arg(t.maxSize);
    return QString();
}

QString ThresholdOrderNote(const NucleiThresholds& t) {
    if (t.nucleusLevel <= t.highCutOff) return QString();
    return QStringLiteral("the nucleus level (%1) lies above the high cut-off (%2): every nucleus pixel counts as "
                          "saturated, so no nucleus is blue")
        .arg(t.nucleusLevel)
        .arg(t.highCutOff);
}
