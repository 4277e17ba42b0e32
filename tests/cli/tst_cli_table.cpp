// The shell completions and the manual page that the build writes from the
// command table, read back the way the shells and man read them: every
// command, each command's options, and in the manual each synopsis word for
// word, in fonts that troff takes without a warning.
#include "cli/commandtable.h"
#include "cli/manualpage.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <set>
#include <string>

namespace {

using Names = std::set<std::string>;

// A file the build wrote beside the programs.
QString built_file(const QString& name)
{
    // The folder comes from the environment; a file that cannot be opened reads as an empty
    // string, which each caller rejects first, so a missing build output fails the test rather
    // than comparing as empty.
    QFile f(qEnvironmentVariable("CLIPTESSA_CLI_DOCS") + "/" + name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

Names words(const QString& text)
{
    // A set drops order and repeats, so a script may list the names in whatever order it likes.
    Names out;
    for (const QString& w : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) out.insert(w.toStdString());
    return out;
}

Names table_commands()
{
    // Help has no entry in commands(), as tableIsWhole checks, so it is added by hand to match
    // what the scripts and the manual list.
    Names out{clip::cli::kHelpCommand};
    for (const auto& c : clip::cli::commands()) out.insert(c.name);
    return out;
}

Names option_names(const std::vector<clip::cli::Option>& options)
{
    Names out;
    for (const auto& o : options) {
        out.insert(o.name);
        // An option without a short form has a null alias, which must not reach the std::string
        // constructor.
        if (o.alias) out.insert(o.alias);
    }
    return out;
}

// The options named in a piece of a completion script: "-o", "--index-only"
// (descriptions in brackets left out).
Names options_in(QString text)
{
    // This has to come before the search: a description that mentions another option would
    // otherwise count as offering it.
    text.remove(QRegularExpression("\\[[^\\]]*\\]"));
    Names out;
    // The lookbehind lets a match start only where no word character or dash stands before it, so
    // "--index-only" gives one name and not also "-only".
    auto it = QRegularExpression("(?<![\\w-])(--?[a-zA-Z][a-zA-Z-]*)").globalMatch(text);
    while (it.hasNext()) out.insert(it.next().captured(1).toStdString());
    out.erase("--help");  // every command takes it
    return out;
}

// The body of `case VAR in ... esac` after `marker`: the text of each "NAME)" arm.
std::map<std::string, QString> case_arms(const QString& script, const QString& marker)
{
    std::map<std::string, QString> arms;
    const qsizetype start = script.indexOf(marker);
    // The first "esac" after the marker ends the body, so the arms must not hold a case of their
    // own.
    const qsizetype end = script.indexOf("esac", start);
    if (start < 0 || end < 0) return arms;
    const QString body = script.mid(start + marker.size(), end - start - marker.size());
    // An arm's text runs to ";;" or to the end of its line, whichever comes first. Names are
    // lower-case letters joined by bars, so a "*)" arm is passed over.
    auto it = QRegularExpression("^\\s*([a-z|]+)\\)(.*?)(?:;;|$)", QRegularExpression::MultilineOption |
                                                                      QRegularExpression::DotMatchesEverythingOption)
                  .globalMatch(body);
    while (it.hasNext()) {
        const auto m = it.next();
        // "a|b) text;;" files the text under both a and b, and a name found in several arms
        // collects all their texts.
        for (const QString& name : m.captured(1).split('|')) arms[name.toStdString()] += m.captured(2);
    }
    return arms;
}

// A troff line as the text it shows: fonts dropped, "\-" as "-".
QString shown(QString troff)
{
    // "\fB\-o \fIDIR\fR" becomes "-o DIR". The final simplified() also turns line breaks into
    // single spaces, so wrapped text can be searched as one line.
    troff.remove(QRegularExpression("\\\\f[BIRP]"));
    troff.replace("\\-", "-");
    return troff.simplified();
}

// The set is sorted, so equal sets give equal strings, and a failed QCOMPARE prints both lists in
// full.
QString join(const Names& names)
{
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : " ") + n;
    return QString::fromStdString(s);
}

}  // namespace

class TestCliTable : public QObject {
    Q_OBJECT

private slots:
    void tableIsWhole()
    {
        Names seen;
        for (const auto& c : clip::cli::commands()) {
            // insert() reports false for a name already seen, so a duplicate command fails here.
            QVERIFY2(seen.insert(c.name).second, c.name);
            QVERIFY2(c.run != nullptr, c.name);
            // rfind from position 0 is a prefix test. manualPage relies on it, since it takes the
            // first word of a synopsis as the command's name.
            QVERIFY2(std::string(c.synopsis).rfind(std::string(c.name), 0) == 0, c.synopsis);
            // Addresses are compared, so the loop must take c by reference; a copy would never
            // equal the table's own entry.
            QVERIFY(clip::cli::find_command(c.name) == &c);
        }
        QVERIFY(!clip::cli::find_command(clip::cli::kHelpCommand));
        QVERIFY(!clip::cli::find_command("nothing"));
    }

    void bashCompletion()
    {
        const QString script = built_file("cliptessa-cli.bash");
        QVERIFY(!script.isEmpty());
        const auto commands = QRegularExpression("local commands=\"([^\"]*)\"").match(script);
        QVERIFY(commands.hasMatch());
        QCOMPARE(join(words(commands.captured(1))), join(table_commands()));
        const auto global = QRegularExpression("local global=\"([^\"]*)\"").match(script);
        QVERIFY(global.hasMatch());
        Names global_table = option_names(clip::cli::global_options());
        QCOMPARE(join(words(global.captured(1))), join(global_table));

        // The first `case $cmd in` offers the options, the second the arguments.
        const auto arms = case_arms(script, "local opts=\n    case $cmd in");
        // "case $cmd in" also ends the first marker, so the search for the second case starts
        // further down, at the branch that offers the options.
        const auto args = case_arms(script.mid(script.indexOf("if [[ $cur == -* ]]; then\n        COMPREPLY=($(compgen -W \"$opts")),
                                    "case $cmd in");
        for (const auto& c : clip::cli::commands()) {
            const auto arm = arms.find(c.name);
            // A command without options may lack an arm; both sides are then empty and agree.
            const Names offered = arm == arms.end() ? Names{} : options_in(arm->second);
            QVERIFY2(join(offered) == join(option_names(c.options)),
                     qPrintable(QString(c.name) + ": completes " + join(offered)));
            // A synopsis that is more than the bare name means there is something to complete
            // after it, so an argument arm is required.
            QVERIFY2(c.synopsis == std::string(c.name) || args.count(c.name),
                     (std::string(c.name) + " completes no argument").c_str());
        }
        QVERIFY(arms.count(clip::cli::kHelpCommand));
    }

    void zshCompletion()
    {
        const QString script = built_file("_cliptessa-cli");
        QVERIFY(!script.isEmpty());
        const auto listed = QRegularExpression("'1:command:\\(\\((.*?)\\)\\)'").match(script);
        QVERIFY(listed.hasMatch());
        Names names;
        // Each entry is a name, a backslash and a colon, then its description; only the letters
        // before "\:" are taken.
        auto it = QRegularExpression("([a-z]+)\\\\:").globalMatch(listed.captured(1));
        while (it.hasNext()) names.insert(it.next().captured(1).toStdString());
        QCOMPARE(join(names), join(table_commands()));

        auto arms = case_arms(script, "case $line[1] in");
        // The help command completes the names of the other commands, not its own.
        Names without_help = table_commands();
        without_help.erase(clip::cli::kHelpCommand);
        const auto help_list = QRegularExpression("'1:command:\\(([a-z ]+)\\)'").match(arms[clip::cli::kHelpCommand]);
        QVERIFY(help_list.hasMatch());
        QCOMPARE(join(words(help_list.captured(1))), join(without_help));
        for (const auto& c : clip::cli::commands()) {
            // Checked before the lookup below, because operator[] would quietly add an empty arm.
            // Unlike in the bash script, a command without options needs an arm too.
            QVERIFY2(arms.count(c.name), (std::string(c.name) + " has no arm").c_str());
            QCOMPARE(join(options_in(arms[c.name])), join(option_names(c.options)));
        }

        Names globals;
        for (const auto& line : script.split('\n'))
            if (line.trimmed().startsWith("'(") || line.trimmed().startsWith("'--")) globals.merge(options_in(line));
        Names global_table = option_names(clip::cli::global_options());
        // options_in drops "--help", so the table's side must drop it as well; bashCompletion
        // reads its list with words() and keeps it.
        global_table.erase("--help");
        QCOMPARE(join(globals), join(global_table));
    }

    void manualPage()
    {
        const QString page = built_file("cliptessa-cli.1");
        QVERIFY(!page.isEmpty());
        const qsizetype start = page.indexOf("\n.SH COMMANDS\n");
        // Searching from start + 1 steps past the COMMANDS heading, which would otherwise match as
        // its own end. Another section must follow it.
        const qsizetype end = page.indexOf("\n.SH ", start + 1);
        QVERIFY(start >= 0 && end > start);
        // Each command: ".TP", its synopsis in bold, then what it does.
        std::map<std::string, QString> synopsis, text;
        const QStringList entries = page.mid(start, end - start).split("\n.TP\n");
        // Entry 0 is the heading before the first ".TP", so the commands begin at 1.
        for (qsizetype i = 1; i < entries.size(); ++i) {
            const QString first = entries[i].section('\n', 0, 0);
            QVERIFY2(first.startsWith(".B "), qPrintable(first));
            const QString line = shown(first.mid(3));
            const std::string name = line.section(' ', 0, 0).toStdString();
            synopsis[name] = line;
            // Only the text up to the first ".PP" is kept, so an option must be named there or in
            // the synopsis.
            text[name] = shown(entries[i].section('\n', 1).section("\n.PP\n", 0, 0));
        }
        Names listed;
        for (const auto& [name, line] : synopsis) listed.insert(name);
        QCOMPARE(join(listed), join(table_commands()));
        for (const auto& c : clip::cli::commands()) {
            QCOMPARE(synopsis[c.name], QString::fromUtf8(c.synopsis));
            for (const auto& o : c.options) {
                const QString all = synopsis[c.name] + " " + text[c.name];
                const bool named = all.contains(o.name) || (o.alias && all.contains(o.alias));
                QVERIFY2(named, (std::string(c.name) + ": " + o.name + " not described").c_str());
            }
        }
        // The raw page is searched here, where dashes are escaped: "--zip" would stand as
        // "\-\-zip".
        for (const auto& o : clip::cli::global_options())
            for (const char* n : {o.name, o.alias})
                if (n) QVERIFY2(page.contains(QString(n).replace("-", "\\-")), n);
        QVERIFY(!page.contains(QString::fromUtf8(clip::cli::kCommandsMark.data(), clip::cli::kCommandsMark.size())));
    }

    void manualPageFormats()
    {
        QProcess groff;
        // groff writes warnings to standard error and can still exit with 0. With the channels
        // merged and -z holding back the formatted page, whatever is read at the end is a
        // complaint.
        groff.setProcessChannelMode(QProcess::MergedChannels);
        groff.start("groff", {"-man", "-Tutf8", "-ww", "-z", qEnvironmentVariable("CLIPTESSA_CLI_DOCS") + "/cliptessa-cli.1"});
        QVERIFY(groff.waitForStarted());
        QVERIFY(groff.waitForFinished(-1));
        QCOMPARE(groff.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(groff.readAll()), QString());
    }

    void troffSynopsis_data()
    {
        // The expected text starts without a font change because it follows ".B" and is already
        // bold. Placeholders turn italic, while brackets, bars and dots turn roman, so
        // "markup|plain" needs "\fR" before the bar and "\fB" after it.
        QTest::addColumn<QString>("synopsis");
        QTest::addColumn<QString>("troff");
        QTest::newRow("placeholders and options") << "pack DRAFT... -o DIR [--zip]"
                                                  << "pack \\fIDRAFT\\fR... \\fB\\-o \\fIDIR\\fR [\\fB\\-\\-zip\\fR]";
        QTest::newRow("nested brackets") << "folders [--search [ROOT...]]"
                                         << "folders \\fR[\\fB\\-\\-search \\fR[\\fIROOT\\fR...]]";
        QTest::newRow("literal values") << "x --form markup|plain" << "x \\-\\-form markup\\fR|\\fBplain";
    }

    void troffSynopsis()
    {
        QFETCH(QString, synopsis);
        QFETCH(QString, troff);
        QCOMPARE(QString::fromStdString(clip::cli::troff_synopsis(synopsis.toStdString())), troff);
    }

    // The mark's line gives way to the commands, help last; the rest stays as it is.
    void manualPageFromTemplate()
    {
        // A template without the mark is refused with an exception rather than returned without
        // its commands.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, clip::cli::manual_page(".TH X 1\n.SH COMMANDS\n"));
        const std::string page = clip::cli::manual_page(".TH X 1\n@COMMANDS@\n.SH END\n");
        QVERIFY(page.starts_with(std::string(".TH X 1\n.TP\n.B ") + clip::cli::commands().front().name));
        // The help text must be followed by exactly one line break before the rest of the
        // template.
        QVERIFY(page.ends_with(std::string(clip::cli::help_command().manual) + "\n.SH END\n"));
    }
};

// No application object is made; the one QProcess is driven by blocking waits and needs no event
// loop.
QTEST_APPLESS_MAIN(TestCliTable)
#include "tst_cli_table.moc"
