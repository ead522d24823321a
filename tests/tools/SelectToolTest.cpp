// SPDX-License-Identifier: MIT
// The XMLreaderSelect program as a process: its rows in each format against small inputs, its
// diagnostics and statuses, its rows against those the tree of the same file gives (random files
// read with XMLRdr), and its status line in a terminal (tmux) and not in a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "XMLreader.h"

namespace {

using xmltest::Lines;

// Starts the selector as a child process with a given argument list, captures both of its output
// streams and its exit status, and compares them byte for byte with what is expected. The
// expectation comes from literal tables, from the checker run on the same input, from a walk over
// the parsed tree, or from the same run on one thread. Tests of the status line write a large file
// and also run the tool inside a tmux pane, where standard error is a terminal. Inputs live in a
// temporary directory that becomes the child's working directory, so arguments and expected
// messages hold bare file names.
struct SelectRun {
    int iStatus = -1;  // the exit status, or -1 when the program did not exit
    std::string sOut;
    std::string sErr;
};

// Runs the selector (or another tool) in sDirectory with the arguments, standard input from sStdin.
SelectRun RunSelect(const std::vector<std::string>& vArgs, const std::string& sDirectory,
                    const std::string& sStdin = "/dev/null", const std::string& sProgram = XMLREADER_SELECT_TOOL) {
    SelectRun oRun;
    int aOut[2];
    int aErr[2];
    // Close-on-exec keeps the original descriptors out of the started program. The copies made by
    // dup2 below do not carry the flag, so the child holds each write end just as its standard
    // output or standard error, and the reader sees the end of the output when the program is
    // gone.
    if (pipe2(aOut, O_CLOEXEC) != 0 || pipe2(aErr, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return oRun;
    }
    // The program's path is also its argv[0]. execv wants mutable pointers, so vPointers points
    // into the strings of vArgv, which must neither grow nor change from here until the exec.
    std::vector<std::string> vArgv{sProgram};
    vArgv.insert(vArgv.end(), vArgs.begin(), vArgs.end());
    std::vector<char*> vPointers;
    vPointers.reserve(vArgv.size() + 1);
    for (std::string& rArg : vArgv) vPointers.push_back(rArg.data());
    vPointers.push_back(nullptr);
    // Empties the stdio buffers before the process is copied, so the child starts with none of the
    // parent's pending output.
    std::fflush(nullptr);
    const pid_t iPid = fork();
    if (iPid == 0) {
        // Opened before chdir, so a relative sStdin means the test's own directory, while a
        // relative sProgram is looked up after it, in sDirectory.
        const int iIn = open(sStdin.c_str(), O_RDONLY);
        if (iIn < 0 || chdir(sDirectory.c_str()) != 0) _exit(126);
        dup2(iIn, STDIN_FILENO);
        dup2(aOut[1], STDOUT_FILENO);
        dup2(aErr[1], STDERR_FILENO);
        // execv returns just when it fails. _exit then leaves without running the test program's
        // exit handlers in the copy, and the caller sees 127 as the status, or 126 when the input
        // or the directory could not be used.
        execv(vPointers[0], vPointers.data());
        _exit(127);
    }
    // The parent must give up its write ends: while it held them, reading the pipes would never
    // reach an end of file.
    close(aOut[1]);
    close(aErr[1]);
    // The output is drained before the wait, because a child blocked on a full pipe would not
    // exit. Both pipes go into one call, as the child may fill either one first.
    xmltest::CollectOutput(aOut[0], aErr[0], oRun.sOut, oRun.sErr, std::chrono::seconds(120));
    int iWait = 0;
    waitpid(iPid, &iWait, 0);
    // A program killed by a signal keeps the -1, which no expected status equals, so a crash
    // cannot pass for an ordinary failure.
    if (WIFEXITED(iWait)) oRun.iStatus = WEXITSTATUS(iWait);
    return oRun;
}

struct Case {
    const char* pWhat;
    std::string sInput;  // in.xml
    std::vector<std::string> vArgs;
    int iStatus;
    std::string sOut;
    std::string sErr;
};

// One directory serves all the cases, and in.xml is overwritten before each run, so no case sees
// the input of another. The child's standard error is printed with a wrong status, since it
// usually tells why.
void RunCases(const std::vector<Case>& vCases) {
    const xmltest::TempDir oDir;
    for (const Case& rCase : vCases) {
        SCOPED_TRACE(rCase.pWhat);
        xmltest::WriteFile(oDir.File("in.xml"), rCase.sInput);
        const SelectRun oRun = RunSelect(rCase.vArgs, oDir.Path());
        EXPECT_EQ(oRun.iStatus, rCase.iStatus) << oRun.sErr;
        EXPECT_EQ(oRun.sOut, rCase.sOut);
        EXPECT_EQ(oRun.sErr, rCase.sErr);
    }
}

// Two people: the first with a tab, a backslash and a carriage return in its name and an address
// without a phone before one with it; the second with a quote and a comma, and no street.
const std::string kPeople =
    Lines({"<people>", "<person>", "<name>A\tb\\c\rd</name>", "<address>", "<street>Elm</street>", "</address>",
           "<address>", "<phone>1</phone>", "</address>", "</person>", "<person>", "<address>", "<phone>2</phone>",
           "</address>", "<name>say \"hi\", Bob</name>", "</person>", "</people>"});

// A record of one value, then one of twelve values of other names.
std::string TwelveNewNames() {
    std::string sText = "<r>\n<p>\n<a>1</a>\n</p>\n<p>\n";
    for (int i = 0; i < 12; ++i) sText += "<n" + std::to_string(i) + ">2</n" + std::to_string(i) + ">\n";
    return sText + "</p>\n</r>\n";
}
std::string TwelveWarnings() {
    std::string sErr;
    for (int i = 0; i < 10; ++i)
        sErr += "in.xml:" + std::to_string(6 + i) + ": warning: value 'n" + std::to_string(i) +
                "' is not a column (first seen here); name it with --fields\n";
    return sErr +
           "in.xml: note: 2 more warnings like 'value 'n0' is not a column (first seen here); name it with "
           "--fields'\n";
}

TEST(SelectTool, Tsv) {
    RunCases({
        {"the first record's own value names; escapes",
         kPeople,
         {"in.xml"},
         0,
         "name\nA\\tb\\\\c\\rd\nsay \"hi\", Bob\n",
         ""},
        // The first address holds no phone: the path means it, not the second.
        {"paths through the first child of a name",
         kPeople,
         {"-f", "address/phone,address/street,name", "in.xml"},
         0,
         "address/phone\taddress/street\tname\n\tElm\tA\\tb\\\\c\\rd\n2\t\tsay \"hi\", Bob\n",
         ""},
        {"deeper paths, a later value replacing an earlier one",
         Lines({"<r>", "<p>", "<a>", "<b>", "<c>1</c>", "<c>2</c>", "</b>", "<b>", "<d>3</d>", "</b>", "</a>", "</p>",
                "</r>"}),
         {"--fields=a/b/c,a/b/d", "--warnings=none", "in.xml"},
         0,
         "a/b/c\ta/b/d\n2\t\n",
         ""},
        {"--record at any depth, a record inside a record is its child",
         Lines({"<db>", "<x>", "<rec>", "<v>1</v>", "<rec>", "<v>2</v>", "</rec>", "</rec>", "</x>", "<rec>",
                "<v>3</v>", "</rec>", "<v>4</v>", "</db>"}),
         {"--record", "rec", "--line", "--element", "-fv,rec/v", "in.xml"},
         0,
         "line\telement\tv\trec/v\n3\trec\t1\t2\n10\trec\t3\t\n",
         ""},
        {"a later record's other names: one warning a name a run, --werror fails",
         Lines({"<r>", "<p>", "<a>1</a>", "</p>", "<p>", "<b>2</b>", "<a>3</a>", "</p>", "<p>", "<b>4</b>", "</p>",
                "</r>"}),
         {"--werror", "in.xml"},
         1,
         "a\n1\n3\n\n",
         "in.xml:6: warning: value 'b' is not a column (first seen here); name it with --fields\n"},
        {"the column warnings, ten a file and the count of the rest",
         TwelveNewNames(),
         {"--no-header", "in.xml"},
         0,
         "1\n\n",
         TwelveWarnings()},
        {"without warnings, no column warning",
         Lines({"<r>", "<p>", "<a>1</a>", "</p>", "<p>", "<b>2</b>", "</p>", "</r>"}),
         {"--warnings=none", "--werror", "--no-header", "in.xml"},
         0,
         "1\n\n",
         ""},
        {"a file failing midway keeps the rows before; the record left open gives none",
         Lines({"<r>", "<p>", "<v>1</v>", "</p>", "<p>", "<v>2</v>", "text", "</p>", "</r>"}),
         {"in.xml", "in.xml"},
         1,
         "v\n1\n1\n",
         "in.xml:7: error: text outside a tag\nin.xml:7: error: text outside a tag\n"},
        {"an element left open at the end",
         Lines({"<r>", "<p>", "<v>1</v>", "</p>", "<p>", "<v>2</v>"}),
         {"in.xml"},
         1,
         "v\n1\n",
         "in.xml:5: error: element 'p' is not closed\n"},
        {"with --fields, the header comes first, also for a run without records",
         "<r>\n</r>\n",
         {"-f", "a", "in.xml", "missing.xml"},
         1,
         "a\n",
         "missing.xml: error: cannot open file: No such file or directory\n"},
        {"without, no record gives no header", "<r>\n</r>\n", {"in.xml"}, 0, "", ""},
    });
}

TEST(SelectTool, Csv) {
    RunCases({
        {"quoted only where needed, quotes doubled",
         kPeople,
         {"--csv", "-f", "name,address/street", "in.xml"},
         0,
         "name,address/street\n\"A\tb\\c\rd\",Elm\n\"say \"\"hi\"\", Bob\",\n",
         ""},
        {"--crlf, --no-header, --line",
         kPeople,
         {"--csv", "--crlf", "--no-header", "--line", "-faddress/phone", "in.xml"},
         0,
         "2,\r\n11,2\r\n",
         ""},
        {"a header that needs quotes",
         Lines({"<r>", "<p>", "<a,b>1</a,b>", "</p>", "</r>"}),
         {"--csv", "in.xml"},
         0,
         "\"a,b\"\n1\n",
         ""},
    });
}

// In a whole record a key keeps the place of its first line but takes its last value: b is 1, then
// 3 after c and e, and is still printed first as 3. Both c elements share one array, and an empty
// element becomes {}. Control bytes are escaped while valid UTF-8 is copied. The error cases also
// show that a record is written complete or not at all: the record with the fault leaves no
// partial object behind.
TEST(SelectTool, Json) {
    RunCases({
        {"flat with --fields: keys in their order, a missing value left out",
         kPeople,
         {"--json", "--line", "--element", "-f", "address/phone,name", "in.xml"},
         0,
         "{\"line\":2,\"element\":\"person\",\"name\":\"A\\tb\\\\c\\rd\"}\n"
         "{\"line\":11,\"element\":\"person\",\"address/phone\":\"2\",\"name\":\"say \\\"hi\\\", Bob\"}\n",
         ""},
        {"whole records: values in the order of their first lines, children as arrays",
         Lines({"<r>", "<p>", "<b>1</b>", "<a>2</a>", "<c>", "<x>\x01\xC3\xA9</x>", "<d>", "</d>", "</c>", "<e>",
                "</e>", "<c>", "</c>", "<b>3</b>", "</p>", "</r>"}),
         {"--json", "--warnings=none", "in.xml"},
         0,
         "{\"b\":\"3\",\"a\":\"2\",\"c\":[{\"x\":\"\\u0001\xC3\xA9\",\"d\":[{}]},{}],\"e\":[{}]}\n",
         ""},
        {"a value that is not UTF-8 stops the file; the rows before stay",
         Lines({"<r>", "<p>", "<v>ok</v>", "</p>", "<p>", "<v>\xE9t\xC3</v>", "</p>", "<p>", "</p>", "</r>"}),
         {"--json", "-f", "v", "in.xml"},
         1,
         "{\"v\":\"ok\"}\n",
         "in.xml:6: error: value '\\xE9t\\xC3' is not UTF-8 (JSON needs it; use --tsv or --csv)\n"},
        {"a name that is not UTF-8, in a whole record",
         Lines({"<r>", "<p>", "<c>", "<\xFF>1</\xFF>", "</c>", "</p>", "</r>"}),
         {"--json", "in.xml"},
         1,
         "",
         "in.xml:4: error: name '\\xFF' is not UTF-8 (JSON needs it; use --tsv or --csv)\n"},
        {"a name both a value and an element, below the record",
         Lines({"<r>", "<p>", "</p>", "<p>", "<c>", "<a>", "</a>", "<a>1</a>", "</c>", "</p>", "</r>"}),
         {"--json", "in.xml"},
         1,
         "{}\n",
         "in.xml:8: error: 'a' is both a value and an element (use --fields)\n"},
        {"with --fields, no such error",
         Lines({"<r>", "<p>", "<a>", "</a>", "<a>1</a>", "</p>", "</r>"}),
         {"--json", "-f", "a", "in.xml"},
         0,
         "{\"a\":\"1\"}\n",
         ""},
        {"a value under the key of --line",
         Lines({"<r>", "<p>", "<line>1</line>", "</p>", "</r>"}),
         {"--json", "--line", "in.xml"},
         1,
         "",
         "in.xml:3: error: 'line' is both a value and the key of --line (use --fields)\n"},
    });
}

// What the selector says about a file is what the checker says: its warnings, ten of a kind and the count
// of the rest, the error and the notes after it.
TEST(SelectTool, DiagnosticsAreTheCheckers) {
#ifndef XMLREADER_CHECKER
    GTEST_SKIP() << "XMLreaderCheck is not built";
#else
    // Twelve values of one name in one record mean eleven replacements, enough to pass the limit
    // of ten messages of a kind and bring out the count of the rest.
    std::string sReplaced = "<r>\n<p>\n";
    for (int i = 0; i < 12; ++i) sReplaced += "<v>" + std::to_string(i) + "</v>\n";
    // Besides the replaced values, the inputs are a file with attributes, comments, stray text and
    // wrong closing tags, a root left open after a byte order mark, and a record left open at the
    // end.
    const std::string aInputs[] = {
        sReplaced + "</p>\n</r>\n",
        Lines({"<r a=\"1\">", "<!-- c -->", "<p>", "<e/>", "<v>1</v> x", "</q>", "</wrong>", "<!-- open", "text"}),
        "\xEF\xBB\xBF<r>\n",
        Lines({"<r>", "<p>", "<v>1</v>", "</p>", "<p>"}),
    };
    const xmltest::TempDir oDir;
    for (const std::string& sInput : aInputs) {
        xmltest::WriteFile(oDir.File("in.xml"), sInput);
        for (const char* pSet : {"--warnings=default", "--warnings=all", "--warnings=none"}) {
            SCOPED_TRACE(sInput + pSet);
            // The column v is named explicitly so that the selector has no column warnings of its
            // own, which the checker could not match.
            const SelectRun oSelected = RunSelect({pSet, "-f", "v", "in.xml"}, oDir.Path());
            const SelectRun oChecked = RunSelect({pSet, "in.xml"}, oDir.Path(), "/dev/null", XMLREADER_CHECKER);
            // Guards the comparison below against passing on two empty outputs. With
            // --warnings=none an empty output is legitimate, as for the input whose values are
            // merely replaced.
            if (std::string_view(pSet) != "--warnings=none") {
                EXPECT_NE(oChecked.sErr, "");
            }
            EXPECT_EQ(oSelected.sErr, oChecked.sErr);
            EXPECT_EQ(oSelected.iStatus, oChecked.iStatus);
        }
    }
#endif
}

// A usage error gives status 2, apart from the 1 of a file that fails, and nothing on standard
// output. Comparing the whole of standard error also shows that the argument x is not reported as
// a missing file: the options are judged first. Bytes that could disturb a terminal are expected
// in escaped form, such as \x1B.
TEST(SelectTool, UsageErrors) {
    const struct {
        std::vector<std::string> vArgs;
        std::string sProblem;
    } aCases[] = {
        {{}, "no file given"},
        {{"-f"}, "option '-f' needs a LIST"},
        {{"--fields", "a,,b", "x"}, "--fields holds an empty name: 'a,,b'"},
        {{"-f", "a/", "x"}, "--fields holds an empty name: 'a/'"},
        {{"--fields=", "x"}, "--fields holds an empty name: ''"},
        {{"-fa,a", "x"}, "--fields names 'a' twice"},
        {{"--line", "-f", "line", "x"}, "--fields names 'line', the column of --line"},
        {{"--json", "-f", "\xFF", "x"}, "--fields: name '\\xFF' is not UTF-8 (JSON needs it; use --tsv or --csv)"},
        {{"--record=", "x"}, "--record needs a NAME that is not empty"},
        {{"--csv", "--json", "x"}, "--csv and --json: one format at a time"},
        {{"--json", "--crlf", "x"}, "--crlf is for --tsv and --csv, not --json"},
        {{"--no-header", "--json", "x"}, "--no-header is for --tsv and --csv, not --json"},
        {{"--warnings=some", "x"}, "--warnings takes none, default or all, not 'some'"},
        {{"--tabs\x1B", "x"}, "unknown option '--tabs\\x1B'"},
    };
    for (const auto& rCase : aCases) {
        SCOPED_TRACE(rCase.sProblem);
        const SelectRun oRun = RunSelect(rCase.vArgs, "/");
        EXPECT_EQ(oRun.iStatus, 2);
        EXPECT_EQ(oRun.sOut, "");
        EXPECT_EQ(oRun.sErr, "XMLreaderSelect: " + rCase.sProblem +
                                 "\nUsage: XMLreaderSelect [OPTION]... FILE...\n"
                                 "Try 'XMLreaderSelect --help' for more information.\n");
    }
}

// ---- against the tree ----------------------------------------------------------------------

// A random file: a root over records of a few names, each with values and children of a few
// names down to depth 4, names repeated so that values are replaced and paths meet later
// children of their names; values with tabs, backslashes and carriage returns in them.
std::string RandomFile(std::mt19937& rRandom) {
    const char* const aNames[] = {"a", "b", "c", "d"};
    const std::string_view kValueBytes = "xyz \t\\\r,\"0";
    // Gives a number from 0 to iBelow - 1. iBelow must not be 0, since the subtraction would wrap
    // around to the largest value.
    const auto Draw = [&rRandom](std::size_t iBelow) {
        return std::uniform_int_distribution<std::size_t>(0, iBelow - 1)(rRandom);
    };
    std::string sText = "<root>\n";
    // An explicit stack of open elements: their names and how many more children each gets.
    std::vector<std::pair<std::string, std::size_t>> vOpen;
    // Each pass writes one whole record: the inner loop ends when the stack is empty, which
    // happens when the record itself has been closed.
    for (int iRecord = 0; iRecord < 300; ++iRecord) {
        vOpen.emplace_back(aNames[Draw(4)], Draw(4));
        sText += "<" + vOpen.back().first + ">\n";
        while (!vOpen.empty()) {
            // This runs each time an element is on top of the stack, on opening and again after
            // each of its children, so values fall before, between and after the children, up to
            // three at a time.
            for (std::size_t iValues = Draw(4); iValues > 0; --iValues) {
                std::string sValue;
                for (std::size_t iBytes = Draw(5); iBytes > 0; --iBytes)
                    sValue += kValueBytes[Draw(kValueBytes.size())];
                const std::string sName = aNames[Draw(4)];
                // The leading x keeps a value from being empty or from starting with a blank,
                // whatever bytes were drawn.
                sText += "<" + sName + ">x" + sValue + "</" + sName + ">\n";
            }
            // An element closes when its children are used up or when it is the fourth on the
            // stack, counting the record as the first. A fourth one is closed even if it drew
            // children.
            if (vOpen.back().second == 0 || vOpen.size() >= 4) {
                sText += "</" + vOpen.back().first + ">\n";
                vOpen.pop_back();
                continue;
            }
            // Counted down before the push, because afterwards back() is the new child and no
            // longer its parent.
            --vOpen.back().second;
            vOpen.emplace_back(aNames[Draw(4)], Draw(4));
            sText += "<" + vOpen.back().first + ">\n";
        }
    }
    return sText + "</root>\n";
}

// States the selector's TSV escapes a second time, independently of the tool: a tab becomes \t, a
// carriage return \r and a backslash is doubled. Line feeds need no case, as the random values
// hold none.
std::string Tsv(std::string_view sText) {
    std::string sOut;
    for (const char c : sText) {
        if (c == '\t')
            sOut += "\\t";
        else if (c == '\r')
            sOut += "\\r";
        else if (c == '\\')
            sOut += "\\\\";
        else
            sOut += c;
    }
    return sOut;
}

// Gives null when no child has the name, which ends the walk along a path in the caller.
const XMLNode* FirstChildNamed(const XMLNode* pNode, const std::string& sName) {
    for (const XMLNode* pChild : pNode->GetChildNodes())
        if (pChild->GetNodeName() == sName) return pChild;
    return nullptr;
}

// The TSV rows the tree gives for the fields: each record's value of each path, through the
// first child of each name.
std::string RowsOfTree(const std::vector<const XMLNode*>& vRecords, const std::vector<std::string>& vFields) {
    std::string sRows;
    // Field names are escaped like values, and this header line makes the result comparable with
    // the tool's complete output.
    for (std::size_t i = 0; i < vFields.size(); ++i) sRows += (i > 0 ? "\t" : "") + Tsv(vFields[i]);
    sRows += '\n';
    for (const XMLNode* pRecord : vRecords) {
        for (std::size_t i = 0; i < vFields.size(); ++i) {
            if (i > 0) sRows += '\t';
            const XMLNode* pNode = pRecord;
            std::string_view sRest = vFields[i];
            // Consumes one name for each slash and leaves the last part as the name of a value.
            // For a/a/c it steps to the first child a, then to that one's first child a, and c
            // remains in sRest. There is no way back: if the first a lacks the next name, a second
            // a is not tried.
            for (std::size_t iSlash; pNode != nullptr && (iSlash = sRest.find('/')) != std::string_view::npos;) {
                pNode = FirstChildNamed(pNode, std::string(sRest.substr(0, iSlash)));
                sRest.remove_prefix(iSlash + 1);
            }
            // The tab before this cell is already written, so a path that leads nowhere leaves an
            // empty cell and the number of columns stays the same.
            if (pNode == nullptr) continue;
            if (const auto sValue = pNode->FindElementVal(sRest)) sRows += Tsv(*sValue);
        }
        sRows += '\n';
    }
    return sRows;
}

// The elements named sName that are not inside another, in the order of the file.
std::vector<const XMLNode*> RecordsNamed(const XMLNode* pRoot, const std::string& sName) {
    std::vector<const XMLNode*> vRecords;
    std::vector<const XMLNode*> vPending{pRoot};
    while (!vPending.empty()) {
        const XMLNode* pNode = vPending.back();
        vPending.pop_back();
        // A match is not descended into, so an element of the same name inside it belongs to that
        // record and gives no row of its own. The root is tested like the rest.
        if (pNode->GetNodeName() == sName) {
            vRecords.push_back(pNode);
            continue;
        }
        const std::vector<const XMLNode*> vChildren = pNode->GetChildNodes();
        // Pushed in reverse because the stack gives back the last one first: children 1, 2, 3 go
        // in as 3, 2, 1 and come out as 1, 2, 3, which keeps the order of the file.
        vPending.insert(vPending.end(), vChildren.rbegin(), vChildren.rend());
    }
    return vRecords;
}

TEST(SelectTool, RowsAreThoseOfTheTree) {
    // The paths share names with each other and with the plain values, so an element a and a value
    // a in the same parent must be kept apart.
    const std::vector<std::string> vFields = {"a", "b", "a/b", "b/a", "a/a/c", "c/d/a/b", "d/d"};
    std::string sList;
    for (const std::string& sField : vFields) sList += (sList.empty() ? "" : ",") + sField;
    const xmltest::TempDir oDir;
    // A fixed seed makes a failure repeatable. The one generator runs on through the loop, so the
    // four files differ.
    std::mt19937 oRandom(20260103);
    for (int iFile = 0; iFile < 4; ++iFile) {
        SCOPED_TRACE("file " + std::to_string(iFile));
        xmltest::WriteFile(oDir.File("random.xml"), RandomFile(oRandom));
        const XMLRdr oReader(oDir.File("random.xml"), XMLRdr::Options{false});
        // Stops the test here when the file was not read, since the expected rows below are all
        // taken from the tree.
        ASSERT_TRUE(oReader.IsOk()) << oReader.GetErrorText();
        const XMLNode* pRoot = oReader.GetRootNode();

        const SelectRun oChildren = RunSelect({"--warnings=none", "-f", sList, "random.xml"}, oDir.Path());
        EXPECT_EQ(oChildren.iStatus, 0) << oChildren.sErr;
        // Without --record the records are the children of the root, whatever their names.
        EXPECT_EQ(oChildren.sOut, RowsOfTree(pRoot->GetChildNodes(), vFields));

        const SelectRun oNamed =
            RunSelect({"--warnings=none", "--record", "b", "-f", sList, "random.xml"}, oDir.Path());
        EXPECT_EQ(oNamed.iStatus, 0) << oNamed.sErr;
        EXPECT_EQ(oNamed.sOut, RowsOfTree(RecordsNamed(pRoot, "b"), vFields));
    }
}

// ---- the status line -----------------------------------------------------------------------

// 64 MiB of records, the least that gets a status line by default; each with attributes, a note that no
// warning of the default set shows, so that it must not erase the line.
std::string WriteLargeFile(const xmltest::TempDir& rDir) {
    // One record is 24 bytes, so the chunk ends at 43691 records, 1048584 bytes, just over 1 MiB.
    // Appending whole chunks is quicker than appending records and never cuts one in half.
    std::string sChunk;
    while (sChunk.size() < (1 << 20)) sChunk += "<p a=\"1\">\n<v>1</v>\n</p>\n";
    // Sixty-four chunks reach the limit. With the root's tags the file has 67109385 bytes, which
    // is the 67.1 MB the tests look for, and it holds 2796224 records.
    std::string sText = "<r>\n";
    while (sText.size() < (std::size_t{64} << 20)) sText += sChunk;
    xmltest::WriteFile(rDir.File("large.xml"), sText + "</r>\n");
    return rDir.File("large.xml");
}

// The search goes on one byte after each match, so overlapping matches count too: aa is found
// twice in aaa.
std::size_t Count(const std::string& sText, const std::string& sPart) {
    std::size_t iCount = 0;
    for (std::size_t i = sText.find(sPart); i != std::string::npos; i = sText.find(sPart, i + 1)) ++iCount;
    return iCount;
}

TEST(SelectTool, NoStatusLineInAPipe) {
    const xmltest::TempDir oDir;
    WriteLargeFile(oDir);
    // No element is called none, so there are no rows and nothing but diagnostics or a status line
    // could appear.
    const SelectRun oRun = RunSelect({"--record", "none", "large.xml"}, oDir.Path());
    EXPECT_EQ(oRun.iStatus, 0);
    EXPECT_EQ(oRun.sErr, "");
    // --progress draws it wherever standard error goes, and erases it.
    const SelectRun oForced = RunSelect({"--progress", "--record", "none", "large.xml"}, oDir.Path());
    EXPECT_EQ(oForced.iStatus, 0);
    // rfind from position 0 can match just at the start, so this asks whether the output begins
    // with the first drawing of the line.
    EXPECT_EQ(oForced.sErr.rfind("\rlarge.xml: 0.0 MB of 67.1 MB (0%)\x1b[K", 0), 0U) << oForced.sErr;
    EXPECT_EQ(oForced.sErr.substr(oForced.sErr.size() - 4), "\r\x1b[K");
    // A drawing has the file's name between the carriage return and the escape sequence, so the
    // two stand side by side only where the line is erased. One match, at the end, means that the
    // attribute notes hidden by default did not erase it on the way.
    EXPECT_EQ(Count(oForced.sErr, "\r\x1b[K"), 1U) << "erased before the end";
}

// True just for exit status 0, so a command that could not be run counts as failed as well.
bool Shell(const std::string& sCommand) { return std::system(sCommand.c_str()) == 0; }

// Inside single quotes the shell expands nothing, so the $? in a pane's command is left for the
// pane's own shell.
std::string Quoted(const std::string& sText) { return "'" + sText + "'"; }

// In a tmux pane: standard error the pane's terminal. What the tool wrote to the pane is logged
// raw (pipe-pane), and the screen is read when it is done (capture-pane).
struct PaneRun {
    std::string sRaw;
    std::string sScreen;
    std::string sOut;  // standard output, to a file unless it is the pane
};

PaneRun RunInPane(const xmltest::TempDir& rDir, const std::string& sArgs, bool bStdoutToPane, int iStatus = 0) {
    // A socket in the test's directory gives a tmux server of its own, so kill-server below cannot
    // end a session of the user's.
    const std::string sTmux = "TERM=xterm tmux -S " + Quoted(rDir.File("tmux.sock"));
    // The pane waits for the file go, so that logging is in place before the tool writes its first
    // byte. The file done reports the tool's status, and the long sleep keeps the pane open, as
    // its screen could not be captured once its command had ended.
    const std::string sRun = "cd " + Quoted(rDir.Path()) + " && while [ ! -e go ]; do sleep 0.05; done; " +
                             XMLREADER_SELECT_TOOL + " " + sArgs + (bStdoutToPane ? "" : " >out.txt") +
                             "; echo \"status $?\" >done; sleep 600";
    PaneRun oRun;
    // A test runs several panes in one directory. A go left from the run before would start the
    // tool too early, an old done would end the wait at once, and raw.log is appended to, so it
    // would mix two runs.
    std::remove(rDir.File("go").c_str());
    std::remove(rDir.File("done").c_str());
    std::remove(rDir.File("raw.log").c_str());
    // The order matters and each step needs the one before: start the pane, attach the log, then
    // release the tool. A failure skips the remaining steps.
    if (!Shell(sTmux + " new-session -d -x 120 -y 20 " + Quoted(sRun)) ||
        !Shell(sTmux + " pipe-pane -o " + Quoted("cat >>" + Quoted(rDir.File("raw.log")))) ||
        !Shell("touch " + Quoted(rDir.File("go")))) {
        ADD_FAILURE() << "tmux did not start";
        Shell(sTmux + " kill-server 2>/dev/null");
        return oRun;
    }
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Polls for the end, with a limit so that a hanging tool fails the comparison below instead of
    // blocking the test.
    while (access(rDir.File("done").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < tDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(xmltest::ReadFileBytes(rDir.File("done")), "status " + std::to_string(iStatus) + "\n");
    // The screen must be read before the server is killed, as it is lost with it.
    Shell(sTmux + " capture-pane -p >" + Quoted(rDir.File("screen.txt")));
    Shell(sTmux + " kill-server");
    oRun.sRaw = xmltest::ReadFileBytes(rDir.File("raw.log"));
    oRun.sScreen = xmltest::ReadFileBytes(rDir.File("screen.txt"));
    if (!bStdoutToPane) oRun.sOut = xmltest::ReadFileBytes(rDir.File("out.txt"));
    return oRun;
}

TEST(SelectTool, StatusLineInATerminal) {
    if (!Shell("command -v tmux >/dev/null 2>&1"))
        GTEST_SKIP() << "tmux is not installed (Debian: apt-get install tmux)";
    const xmltest::TempDir oDir;
    WriteLargeFile(oDir);

    // Drawn while the file is read, then erased: the screen holds nothing of it, the rows are all there.
    const PaneRun oShown = RunInPane(oDir, "-f v --no-header large.xml", false);
    EXPECT_NE(oShown.sRaw.find("\rlarge.xml: 0.0 MB of 67.1 MB (0%)"), std::string::npos) << oShown.sRaw;
    EXPECT_EQ(Count(oShown.sRaw, "\r\x1b[K"), 1U) << "erased before the end";
    EXPECT_EQ(oShown.sScreen.find("MB of"), std::string::npos) << oShown.sScreen;
    // Each row is the two bytes of a 1 and a line feed, so an odd size would mean a cut row, and
    // any other byte a trace of the status line. The 2796224 rows come to about 5.6 million bytes,
    // well above the bound.
    EXPECT_EQ(oShown.sOut.size() % 2, 0U);
    EXPECT_EQ(oShown.sOut.find_first_not_of("1\n"), std::string::npos);
    EXPECT_GT(oShown.sOut.size(), 3'000'000U);

    // Nothing with --no-progress, nor when standard output is the same terminal.
    const PaneRun oOff = RunInPane(oDir, "--no-progress -f v large.xml", false);
    EXPECT_EQ(oOff.sRaw.find("MB of"), std::string::npos) << oOff.sRaw;
    // With no matching record the pane gets no rows, so what the log holds could come just from a
    // status line or a message.
    const PaneRun oSame = RunInPane(oDir, "--record none large.xml", true);
    EXPECT_EQ(oSame.sRaw.find("MB of"), std::string::npos) << oSame.sRaw;

    // A diagnostic erases the line first: it starts a line of its own on the screen.
    const std::string sLate = xmltest::ReadFileBytes(oDir.File("large.xml")) + "<late/>\n";
    xmltest::WriteFile(oDir.File("large.xml"), sLate);
    // The added tag is the last line and ends in a line feed, so the number of line feeds is also
    // its line number.
    const std::string sError = "large.xml:" + std::to_string(std::count(sLate.begin(), sLate.end(), '\n')) +
                               ": error: tag after the root element was closed\n";
    const PaneRun oFailed = RunInPane(oDir, "--record none large.xml", false, 1);
    // The message must begin the screen's first row. Left-over status text would stand before it
    // or run on behind it. The message is shorter than the pane's 120 columns, so it does not
    // wrap.
    EXPECT_EQ(oFailed.sScreen.rfind(sError, 0), 0U) << oFailed.sScreen;
}

}  // namespace

// -j N reads a regular file on N threads; the rows, diagnostics and status are those of -j 1:
// files of a few hundred KiB (the stream's chunks are 128 KiB) with records across the chunks'
// edges, warnings of each kind, a value that is no column, and failures near the edges.
TEST(SelectTool, ThreadsWriteWhatOneThreadWrites) {
    const xmltest::TempDir oDir;
    constexpr std::size_t kEdge = 128 * 1024;
    std::vector<std::string> vFiles;
    // Each tail goes into the middle of a file: nothing, a blank line, stray text, a value with a
    // zero byte, a root closed too early, and an element never closed. The zero byte needs the
    // explicit length of 11, as a plain literal would end there.
    const std::vector<std::string> vTails = {"",        "\n", "text\n", std::string("<k>a\0b</k>\n", 11), "</r>\n<x>\n",
                                             "<open>\n"};
    for (const std::string& sTail : vTails)
        for (const std::size_t iAt : {kEdge - 2, kEdge + 3, 2 * kEdge}) {
            // Records are added until the text reaches iAt, so the tail falls at the first record
            // end at or after that size: close to the first chunk edge or the second.
            std::string sText = "<r>\n";
            for (int i = 0; sText.size() < iAt; ++i)
                sText += "<c id='" + std::to_string(i) + "'>\n<name>n" + std::to_string(i) + "</name>\n<phone>" +
                         std::to_string(i % 7) + "</phone>\n<phone>" + std::to_string(i) + "</phone>\n" +
                         (i % 5 == 0 ? "<fax>f</fax>\n" : "") + "<a>\n<phone>p</phone>\n</a>\n</c>\n";
            sText += sTail;
            // These records are 24 bytes each, 144000 in all and more than one chunk, so there is
            // still input for other threads after the place where a file fails.
            for (int i = 0; i < 6000; ++i) sText += "<c>\n<name>m</name>\n</c>\n";
            sText += "</r>\n";
            vFiles.push_back("f" + std::to_string(vFiles.size()) + ".xml");
            xmltest::WriteFile(oDir.File(vFiles.back()), sText);
        }
    for (const std::vector<std::string>& vFormat :
         {std::vector<std::string>{"--csv", "-f", "name,phone,a/phone"}, {"--tsv", "--line"}, {"--json"}}) {
        // The number of jobs stays at index 1, so the loop below can replace it and leave the rest
        // of the command as it was.
        std::vector<std::string> vArgs = {"-j", "1"};
        vArgs.insert(vArgs.end(), vFormat.begin(), vFormat.end());
        vArgs.insert(vArgs.end(), vFiles.begin(), vFiles.end());
        // All the files go through one run, so the order of rows and messages from file to file is
        // compared as well as that within each.
        const SelectRun oOne = RunSelect(vArgs, oDir.Path());
        // Some of the tails make their file fail, so status 1 confirms that the failures are
        // really part of what is compared.
        EXPECT_EQ(oOne.iStatus, 1);
        for (const char* pJobs : {"2", "5", "8"}) {
            vArgs[1] = pJobs;
            const SelectRun oMany = RunSelect(vArgs, oDir.Path());
            EXPECT_EQ(oMany.iStatus, oOne.iStatus) << vFormat[0] << " -j " << pJobs;
            EXPECT_EQ(oMany.sOut, oOne.sOut) << vFormat[0] << " -j " << pJobs;
            EXPECT_EQ(oMany.sErr, oOne.sErr) << vFormat[0] << " -j " << pJobs;
        }
    }
}
