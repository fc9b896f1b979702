// What one piece of work adds to the resident peak, measured in a child run of this test
// binary under the allocator setting the program itself runs with, so that neither the
// parent's history nor another allocator setting changes the figure.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

#include <optional>

#include "common/MemoryPeaks.h"

namespace pelmar::test {

// True in the child run (which applied the program's allocator setting before anything
// else); tests meant only for the child skip otherwise.
bool isPeakChild();

// In the child: forgets the peak so far and returns the resident size now.
qint64 startPeakMeasurement();
// In the child: writes what the parent reads: the size the peak is held to (the bytes
// received, or a budget) and the peak's growth since startPeakMeasurement().
void reportPeak(qint64 baseBytes, qint64 startResident);

struct PeakReport
{
    qint64 baseBytes = 0;
    qint64 peakGrowth = 0;
};
// In the parent: runs the one test `testName` ("Suite.Name") as a child, with `variables`
// added to its environment, and reads its report; none when the child failed or reported
// nothing (`output` then says why).
std::optional<PeakReport> peakOfChild(const QString &testName, QString &output,
                                      const QList<QPair<QString, QString>> &variables = {});

} // namespace pelmar::test
