// Lifetimes through the watcher relation: who keeps a variable alive, who deletes it,
// and the cost functions and constraints that die with their variables. Run under
// AddressSanitizer, every scenario ends with as many destructions as creations.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "embercore_costfunction.h"
#include "embercore_problem.h"
#include "embercore_quaternionvariable.h"
#include "embercore_test_support.h"
#include "embercore_variables.h"
#include "zvtypes/zvexception.h"

using namespace embercore;
using embercore_test::LiveCounts;
using embercore_test::PriorCost;

namespace {

zorvek::Vector vec3(double x, double y, double z) {
  zorvek::Vector v(3);
  v[0] = x, v[1] = y, v[2] = z;
  return v;
}

// One lifetime story. Whatever run creates must be gone when it returns, because the test loop
// then expects all the counts to be zero.
struct Scenario {
  const char* name;
  std::function<void(const LiveCounts&)> run;
};

const Scenario kScenarios[] = {
    {"watched twice by one cost function",
     [](const LiveCounts& n) {
       // Variables are created with a bare new and start without a watcher. From the first watcher
       // on, the watcher relation decides when they are deleted.
       auto* v = new Vector3Variable(vec3(1, 2, 3));
       auto* c = new PriorCost({v, v});
       // The watcher relation holds one entry per watcher, while m_variables keeps one slot per
       // argument, hence 1 here and 2 below for the same pair of pointers.
       EXPECT_EQ(v->watchers.size(), 1u);
       EXPECT_EQ(v->costFunctions.size(), 1u);
       EXPECT_EQ(c->m_variables.size(), 2u);
       c->watch(v);  // a third time: still one entry
       EXPECT_EQ(v->watchers.size(), 1u);
       EXPECT_EQ(c->watchedItems.size(), 1u);
       delete c;  // the only watcher: v goes with it
       EXPECT_EQ(n.variablesNow(), 0);
     }},
    {"watched twice by one problem",
     [](const LiveCounts& n) {
       Problem p;
       auto* v = new ScalarVariable(2.0);
       p.addVariable(v, 4);
       // The refused call must leave nothing behind: the variable stays in the history of id 4 and
       // no entry appears under id 5.
       EXPECT_THROW(p.addVariable(v, 5), ZvException);
       EXPECT_EQ(v->problems.size(), 1u);
       EXPECT_EQ(p.getVariableHistorySize(4), 1u);
       EXPECT_EQ(p.getVariableHistorySize(5), 0u);
     }},
    {"two problems and a cost",
     [](const LiveCounts& n) {
       auto p1 = std::make_unique<Problem>();
       auto p2 = std::make_unique<Problem>();
       auto* v = new Vector2Variable();
       p1->addVariable(v);
       p2->addVariable(v);
       // The pointer is dropped on purpose, since the cost deletes itself later. It counts as a
       // watcher, but once a problem has held the variable, the cost alone does not keep it alive
       // after the last problem leaves.
       new PriorCost({v});
       EXPECT_EQ(v->watchers.size(), 3u);
       p1.reset();  // nothing else happens
       EXPECT_EQ(n.variablesNow(), 1);
       EXPECT_EQ(n.costsNow(), 1);
       EXPECT_EQ(v->problems.size(), 1u);
       p2.reset();  // the cost is dropped and deletes itself, then the variable goes
       EXPECT_EQ(n.costsNow(), 0);
       EXPECT_EQ(n.variablesNow(), 0);
     }},
    {"watched only by a cost function",
     [](const LiveCounts& n) {
       // No problem ever holds this variable, so here the cost alone keeps it alive, and deleting
       // the cost deletes both.
       auto* v = new ScalarVariable(1.0);
       auto* c = new PriorCost({v});
       EXPECT_EQ(n.variablesNow(), 1);
       delete c;
       EXPECT_EQ(n.variablesNow(), 0);
     }},
    {"clone",
     [](const LiveCounts& n) {
       Problem p;
       auto* v = new Vector3Variable(vec3(1, 2, 3));
       // Set before cloning, so that the check below can tell a copied scale from a default one.
       v->incrementScale = 0.25;
       p.addVariable(v, 7, "bias");
       // The clone joins the problem under the same id as the newest entry, so it has age 0 and
       // the original moves to age 1. It takes over the type and the scale but not the value (1,
       // 2, 3), which starts at zero.
       Variable* c = p.cloneVariable(v);
       EXPECT_EQ(n.variablesNow(), 2);
       EXPECT_NE(c, v);
       EXPECT_EQ(c->typeName(), "Vector3Variable");
       EXPECT_EQ(c->incrementScale, 0.25);
       EXPECT_EQ(c->vectorValue(), vec3(0, 0, 0));
       EXPECT_EQ(c->standardDeviation.size, 3u);
       EXPECT_EQ(p.getVariableId(c), 7);
       EXPECT_EQ(p.getVariableAge(c), 0);
       EXPECT_EQ(p.getVariableAge(v), 1);
       Variable* loose = v->clone();  // not watched: the caller owns it
       EXPECT_TRUE(loose->watchers.empty());
       delete loose;
     }},
    {"the last problem letting go drops its costs",
     [](const LiveCounts& n) {
       Problem p;
       auto* a = new ScalarVariable(1.0);
       auto* b = new ScalarVariable(2.0);
       p.addVariable(a, 1);
       p.addVariable(b, 2);
       // The costs link the variables as a - AB - b - B, so removing a may take AB along but must
       // stop at b, which the problem still watches.
       new PriorCost({a, b}, "AB");
       new PriorCost({b}, "B");
       EXPECT_EQ(b->costFunctions.size(), 2u);
       p.removeVariable(a);  // a drops "AB", which lets go of b as well
       EXPECT_EQ(n.variablesNow(), 1);
       EXPECT_EQ(n.costsNow(), 1);
       EXPECT_EQ(b->costFunctions.size(), 1u);
       EXPECT_EQ((*b->costFunctions.begin())->typeName(), "B");
       // Id 1 vanishes together with its last variable, leaving only id 2.
       EXPECT_EQ(p.getIdCount(), 1u);
       p.clear();
       EXPECT_EQ(n.variablesNow(), 0);
       EXPECT_EQ(n.costsNow(), 0);
     }},
    {"a cost reaching outside the problem",
     [](const LiveCounts& n) {
       // Held by pointer so that the problem can be destroyed in mid-scenario and the counts read
       // afterwards.
       auto p = std::make_unique<Problem>();
       auto* inside = new ScalarVariable(1.0);
       // This one is never added to the problem. The cost is its only watcher, so it lives exactly
       // as long as the cost does.
       auto* outside = new ScalarVariable(2.0);
       p->addVariable(inside);
       new PriorCost({inside, outside});
       EXPECT_EQ(n.variablesNow(), 2);
       p.reset();  // the cost dies with inside and takes outside along
       EXPECT_EQ(n.variablesNow(), 0);
       EXPECT_EQ(n.costsNow(), 0);
     }},
    {"a problem removing a variable another problem holds",
     [](const LiveCounts& n) {
       Problem p1, p2;
       auto* v = new ScalarVariable(1.0);
       p1.addVariable(v);
       p2.addVariable(v);
       new PriorCost({v});
       p1.removeVariable(v);
       EXPECT_EQ(n.variablesNow(), 1);
       EXPECT_EQ(n.costsNow(), 1);
       // The second removal throws because p1 no longer holds v. The pointer is still valid at
       // this point only because p2 does.
       EXPECT_THROW(p1.removeVariable(v), ZvException);
     }},
    {"a trace constraint dies with its matrix",
     [](const LiveCounts& n) {
       Problem p;
       zorvek::Matrix m(2, 2);
       auto* mv = new MatrixVariable(m);
       p.addVariable(mv);
       // The constraint follows the same rule as a cost: it registers with the matrix variable and
       // deletes itself when the last problem lets that variable go.
       new TraceConstraint(mv, 3.0);
       EXPECT_EQ(mv->equalityConstraints.size(), 1u);
       EXPECT_EQ(n.constraintsNow(), 1);
       p.removeVariable(mv);
       EXPECT_EQ(n.constraintsNow(), 0);
       EXPECT_EQ(n.variablesNow(), 0);
     }},
    {"many variables chained by costs",
     [](const LiveCounts& n) {
       Problem p;
       std::vector<Variable*> vs;
       for (int k = 0; k < 20; ++k) {
         vs.push_back(new QuaternionVariable());
         p.addVariable(vs.back(), k % 3);
       }
       // The 20 variables give 19 neighbouring pairs, (0, 1) to (18, 19).
       for (int k = 0; k + 1 < 20; ++k) new PriorCost({vs[k], vs[k + 1]});
       EXPECT_EQ(n.costsNow(), 19);
       p.removeVariable(vs[10]);  // drops the two costs touching it
       EXPECT_EQ(n.costsNow(), 17);
       // Removing number 10 ends the pairs (9, 10) and (10, 11), so 19 - 2 = 17 costs remain.
       // Variables 9 and 11 each lose a cost but stay, as the problem still watches them.
       EXPECT_EQ(n.variablesNow(), 19);
     }},
};

}  // namespace

TEST(Lifetimes, Scenarios) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    // Created anew before each scenario and read after run has returned, when the problems local
    // to the scenario have been destroyed too.
    const LiveCounts counts;
    s.run(counts);
    EXPECT_EQ(counts.variablesNow(), 0);
    EXPECT_EQ(counts.costsNow(), 0);
    EXPECT_EQ(counts.constraintsNow(), 0);
  }
}

TEST(Lifetimes, DecorateListsWatchers) {
  auto* v = new ScalarVariable(1.0);
  const std::string lonely = v->decorate();
  const std::string tail = " Type: ScalarVariable Problems(0):  CostFunctions(0):  EqualityConstraints(0): ";
  // Stops the test if the text is too short, since the unsigned subtraction below would otherwise
  // wrap to a huge position and substr would throw.
  ASSERT_GE(lonely.size(), tail.size());
  EXPECT_EQ(lonely.substr(lonely.size() - tail.size()), tail);
  EXPECT_EQ(lonely[0], '[');
  {
    // Both problems end with this block and take v and its two costs with them, so v must be
    // neither used nor deleted afterwards.
    Problem p1, p2;
    p1.addVariable(v, 3, "gain");
    p2.addVariable(v, 0);
    new PriorCost({v}, "First");
    new PriorCost({v}, "Second");
    const std::string d = v->decorate();
    EXPECT_NE(d.find("Problems(2): "), std::string::npos) << d;
    EXPECT_NE(d.find(" [id 3] \"gain\""), std::string::npos) << d;
    EXPECT_NE(d.find(", "), std::string::npos) << d;
    EXPECT_NE(d.find("CostFunctions(2): "), std::string::npos) << d;
    // Either order is accepted, so the test does not depend on how the variable orders its costs.
    const bool ordered = d.find("First, Second") != std::string::npos ||
                         d.find("Second, First") != std::string::npos;
    EXPECT_TRUE(ordered) << d;
  }
}

TEST(Lifetimes, OrderingKey) {
  ScalarVariable a, b;
  // Together these two lines ask for a strict order: no object comes before itself, and of two
  // different objects exactly one comes first.
  EXPECT_FALSE(SequenceNumber::before(&a, &a));
  EXPECT_NE(SequenceNumber::before(&a, &b), SequenceNumber::before(&b, &a));
  // The cast to the base comes first because the SequenceNumber part need not start at the address
  // of the whole variable. As the key is an address, the order of two objects can differ between
  // runs.
  EXPECT_EQ(a.sequenceNumber(), reinterpret_cast<uintptr_t>(static_cast<SequenceNumber*>(&a)));
}
