// The live sphere's paint: OrvSphereWidget::paintGL with 10^3, 10^4 and 6·10^4 field
// samples (each a cube in immediate mode), against the same paint whose cubes come from
// one vertex buffer drawn by glDrawArrays. Needs a display (xvfb-run with Mesa's
// software renderer); skipped without one.
#include <benchmark/benchmark.h>

#ifdef ZV_NO_ORTIVO_GUI
static void BM_SphereUnavailable(benchmark::State& state) {
  for (auto _ : state) {
  }
  state.SetLabel("built without the GUI libraries");
}
BENCHMARK(BM_SphereUnavailable);
BENCHMARK_MAIN();
#else

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QWindow>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

#include "orvspherewidget.h"

namespace {

// Samples on the unit sphere, as a tumbling device gives them.
QVector<zorvek::Vector3> samples(int n) {
  std::mt19937 rng(7);
  std::normal_distribution<double> g;
  QVector<zorvek::Vector3> out;
  out.reserve(n);
  while (out.size() < n) {
    const double x = g(rng), y = g(rng), z = g(rng), r = std::sqrt(x * x + y * y + z * z);
    if (r > 1e-9) out.append(zorvek::Vector3(x / r, y / r, z / r));
  }
  return out;
}

// The widget whose points may come from one vertex buffer of the same cubes.
class BenchSphere : public OrvSphereWidget {
 public:
  bool fromBuffer = false;
  // One frame into the widget's frame buffer, finished.
  void frame() {
    makeCurrent();
    paintGL();
    glFinish();
    doneCurrent();
  }
  // The cubes of gluFastPoint (size 0.01: faces, corners and normals alike) in one buffer.
  void fillBuffer(const QVector<zorvek::Vector3>& points) {
    makeCurrent();
    QOpenGLFunctions* f = context()->functions();
    static const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    static const float normals[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    const double h = 0.005;
    std::vector<float> data;
    data.reserve(static_cast<size_t>(points.size()) * 24 * 6);
    for (const zorvek::Vector3& p : points)
      for (int face = 0; face < 6; ++face)
        for (int c : faces[face]) {
          data.push_back(float(p[0] + ((c & 4) ? h : -h)));
          data.push_back(float(p[1] + ((c & 2) ? h : -h)));
          data.push_back(float(p[2] + ((c & 1) ? h : -h)));
          data.insert(data.end(), normals[face], normals[face] + 3);
        }
    if (!m_buffer) f->glGenBuffers(1, &m_buffer);
    f->glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
    f->glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    m_vertices = points.size() * 24;
    doneCurrent();
  }

 protected:
  void drawPoints() override {
    if (!fromBuffer) {
      OrvSphereWidgetBase::drawPoints();
      return;
    }
    setGLColor(m_black.lighter(150));
    QOpenGLFunctions* f = context()->functions();
    f->glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 6 * sizeof(float), nullptr);
    glNormalPointer(GL_FLOAT, 6 * sizeof(float), reinterpret_cast<const void*>(3 * sizeof(float)));
    glDrawArrays(GL_QUADS, 0, m_vertices);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
  }

 private:
  GLuint m_buffer = 0;
  int m_vertices = 0;
};

BenchSphere* sphere() {
  static BenchSphere* w = [] {
    BenchSphere* s = new BenchSphere;
    s->resize(400, 400);
    s->show();
    for (int i = 0; i < 100000 && !(s->windowHandle() && s->windowHandle()->isExposed()); ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return s;
  }();
  return w;
}

void run(benchmark::State& state, bool fromBuffer) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb") || !sphere()->context()) {
    state.SkipWithError("no display with GL (run under xvfb-run)");
    return;
  }
  const QVector<zorvek::Vector3> points = samples(static_cast<int>(state.range(0)));
  BenchSphere* w = sphere();
  w->setPoints(&points);
  w->fromBuffer = fromBuffer;
  if (fromBuffer) w->fillBuffer(points);
  w->frame();
  for (auto _ : state) w->frame();
  w->setPoints(nullptr);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["points"] = static_cast<double>(points.size());
}

void BM_SpherePaint(benchmark::State& state) { run(state, false); }
// The anchor: the same paint with the cubes from one vertex buffer.
void BM_SpherePaintVertexBuffer(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_SpherePaint)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpherePaintVertexBuffer)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Without a display the application starts offscreen and every case is skipped.
  if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
  else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || qgetenv("QT_QPA_PLATFORM") == "offscreen")
    qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  ::benchmark::Initialize(&argc, argv);
  if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
#endif
