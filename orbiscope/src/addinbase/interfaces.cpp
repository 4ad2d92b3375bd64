// Out-of-line members of the plug-in interfaces, so that each has one home.
#include "abstractexporter.h"
#include "abstractexporterfactory.h"
#include "abstractoptionspage.h"
#include "abstractplugin.h"
#include "abstractpluginfactory.h"

// A virtual destructor defined here, not in the header, keeps the class's virtual table in this
// library.
AbstractPlugin::~AbstractPlugin() = default;
AbstractPluginFactory::~AbstractPluginFactory() = default;
AbstractExporterFactory::~AbstractExporterFactory() = default;

AbstractExporter::AbstractExporter(QObject* parent) : QObject(parent) {}
AbstractExporter::~AbstractExporter() = default;

AbstractOptionsPage::AbstractOptionsPage(QWidget* parent) : QFrame(parent) {}
AbstractOptionsPage::~AbstractOptionsPage() = default;
// Empty rather than pure, so a page with nothing to load or store need not override them.
void AbstractOptionsPage::refreshUi() {}
void AbstractOptionsPage::apply() {}
