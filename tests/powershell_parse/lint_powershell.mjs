// Rules for the Windows update script that its parse cannot show, checked on
// the tree-sitter syntax tree (no PowerShell runs here):
//   wildcard-path   a path given to a parameter that takes wildcards: in
//                   Windows PowerShell 5.1 "[" and "]" in a folder name make
//                   -Path, -FilePath, -WorkingDirectory and -Destination miss it;
//                   only -LiteralPath or .NET calls name a path as it is;
//   after-install   a statement after the install loop that can throw outside a
//                   try: the outer catch would undo a finished update;
//   outside-try     a statement of the script's own outside its one try (only
//                   plain values): its failure would end the run without the box;
//   non-ascii       a byte above 0x7F in a script without a byte order mark:
//                   Windows PowerShell 5.1 reads such a script in the ANSI code page;
//   link-attribute  the reparse-point attribute tested outside Test-Link: OneDrive
//                   folders and compressed files carry it and are not links;
//   wall-clock      Get-Date or DateTime.Now timing a wait: a clock change moves it;
//   process-id      Get-Process -Id: the id is given to another program once the
//                   launcher exits; its handle is waited on instead.
//   entry-name      a package entry's name given to .NET before it is checked for
//                   ":" and the characters a path cannot hold.
//   helper-started  the marker the launcher waits for not written, on the main
//                   path, naming the installation, before the wait for the launcher;
//   step-lock       step.lock not locked (byte 0, shared with the launcher that
//                   tries it, the stream kept) before either marker is written:
//                   a launcher would take a running step for a stopped one;
//   install-started the marker naming the installation and the "Update started:"
//                   log not written before the first write into the installation;
//   step-end        the markers and the lock not put away (Close-Step) once the
//                   install succeeded, or in the failure handler: a launcher would
//                   show a step that ended by itself as one stopped part way;
//   install-lock    the installation's lock file not locked (byte 0, shared with a
//                   launcher asking, the stream kept) on the main path before
//                   helper-started: two runs of one installation would write it at once;
//                   or shared for deletion: whoever can write the install folder could
//                   delete it under a run, and a second run would lock a new one;
//   temp-name       a temporary in the installation not named with the run's own
//                   suffix (from its work folder's name), set on the main path before
//                   the first write: two runs would delete each other's file;
//   leftovers       the temporaries of runs stopped part way not removed on the main
//                   path between install-started and the install loop, or removed by a
//                   walk that follows a link, enters the user folder or takes any
//                   name but a run's temporary;
//   marker-order    Close-Step removing the markers in the folder's listing order
//                   instead of helper-started, then install-started, then step.lock:
//                   a run stopped between two of them would be shown as one that
//                   changed no file;
//   constrained-start
//                   anything Constrained Language Mode refuses ([Type]:: members,
//                   method calls, New-Object, Add-Type, or a function that uses
//                   them) before the language mode is checked, or a check that does
//                   not write its log with Set-Content/Add-Content -LiteralPath,
//                   naming the mode, and end the run: under such a policy the
//                   script would stop there with no log and no box;
//   replace-metadata
//                   [IO.File]::Replace not told to ignore metadata errors, or not
//                   followed by a move where the volume cannot replace (1175,
//                   1176, 50): on a network share the update would stop;
//   in-use          a failure other than a sharing or lock violation (32, 33)
//                   taken for a file in use: the player would be told to close a
//                   program that has nothing open;
//   work-file-retry Write-WorkFile putting its file in place other than through
//                   Move-Into: an antivirus holding update.log would stop the update;
//   long-path       a package entry unpacked, or a file installed, backed up or
//                   moved aside, without its path checked against .NET Framework's
//                   limits (259 characters, 247 for a folder) before anything changes.
//
//   node lint_powershell.mjs <grammar folder> <script.ps1>
//       fails naming every rule broken, with its line;
//   node lint_powershell.mjs <grammar folder> <script.ps1> --seeded
//       passes the script as it is, then breaks each rule in a copy of it and
//       fails unless its rule catches every such copy.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [grammarFolder, scriptPath, mode] = process.argv.slice(2);
if (!grammarFolder || !scriptPath || (mode !== undefined && mode !== '--seeded')) {
    console.error('usage: node lint_powershell.mjs <grammar folder> <script.ps1> [--seeded]');
    process.exit(2);
}

const require = createRequire(join(grammarFolder, 'package.json'));
let Parser, Language, grammarWasm;
try {
    ({ Parser, Language } = require('web-tree-sitter'));
    grammarWasm = require.resolve('tree-sitter-powershell/tree-sitter-powershell.wasm');
} catch (error) {
    console.error(`The PowerShell grammar is not installed in ${grammarFolder} (run scripts/setup.sh): ${error.message}`);
    process.exit(2);
}
await Parser.init();
const parser = new Parser();
parser.setLanguage(await Language.load(grammarWasm));

const WILDCARD_PARAMETERS = new Set(['-path', '-filepath', '-workingdirectory', '-destination']);
// Commands that take a path as their first positional argument, which binds to a
// wildcard parameter unless -LiteralPath is given; those without -LiteralPath
// (or with a -Destination that takes wildcards) are never to be used.
const PATH_COMMANDS = new Set(['test-path', 'get-item', 'get-childitem', 'remove-item', 'get-content', 'set-content',
    'add-content', 'out-file', 'new-item', 'get-acl', 'set-acl', 'get-filehash', 'split-path', 'resolve-path',
    'set-location', 'push-location', 'get-itemproperty', 'clear-content']);
const NEVER_WITH_PATHS = new Set(['start-process', 'join-path', 'import-module', 'copy-item', 'move-item',
    'rename-item', 'expand-archive', 'invoke-item']);

function* walk(node) {
    yield node;
    for (let i = 0; i < node.childCount; i++) yield* walk(node.child(i));
}

function line(node) {
    return node.startPosition.row + 1;
}

function commandName(command) {
    const name = command.childForFieldName?.('command_name') ?? command.children.find((c) => c.type === 'command_name');
    return name ? name.text.toLowerCase() : '';
}

function parameters(command) {
    return [...walk(command)].filter((n) => n.type === 'command_parameter' && n.parent?.parent?.id === command.id)
        .map((n) => n.text.toLowerCase().replace(/:$/, ''));
}

// True when running the statement may throw: it runs a command or calls a method.
function mayThrow(node) {
    for (const n of walk(node)) {
        if (n.type === 'command' || n.type === 'invokation_expression') return true;
    }
    return false;
}

// Each statement of the list that can throw outside a try, with the ones
// allowed here (function definitions at the top).
function unguarded(list, allowFunctions, found = []) {
    for (const statement of list.children) {
        switch (statement.type) {
        case 'comment':
        case 'empty_statement':
        case 'try_statement':
            break;
        case 'function_statement':
            if (!allowFunctions) found.push(statement);
            break;
        case 'if_statement': {
            const conditions = statement.children.filter((c) => c.type === 'pipeline');
            for (const clause of statement.descendantsOfType('elseif_clause')) {
                conditions.push(...clause.children.filter((c) => c.type === 'pipeline'));
            }
            if (conditions.some(mayThrow)) { found.push(statement); break; }
            const clauses = [statement, ...statement.descendantsOfType('elseif_clause'),
                ...statement.children.filter((c) => c.type === 'else_clause')];
            for (const block of clauses.flatMap((c) => c.children.filter((b) => b.type === 'statement_block'))) {
                const inner = block.children.find((c) => c.type === 'statement_list');
                if (inner) unguarded(inner, false, found);
            }
            break;
        }
        default:
            if (mayThrow(statement)) found.push(statement);
        }
    }
    return found;
}

// The arguments given to a command, parameters left out.
function commandArguments(command) {
    const elements = command.children.find((c) => c.type === 'command_elements');
    if (!elements) return [];
    return elements.children.filter((c) => c.type !== 'command_argument_sep' && c.type !== 'command_parameter');
}

// The commands of a statement that is a plain pipeline (not one under a condition or a loop).
function directCommands(statement) {
    if (statement.type !== 'pipeline') return [];
    return [...walk(statement)].filter((n) => n.type === 'command');
}

function functionName(f) {
    return f.children.find((c) => c.type === 'function_name')?.text.toLowerCase() ?? '';
}

// The script's functions for which `test` holds.
function functionsWhere(root, test) {
    return root.descendantsOfType('function_statement').filter(test);
}

function isMarker(node, variable, name) {
    const text = node.text.toLowerCase();
    return text === variable.toLowerCase() || text === `'${name}'`;
}

// A marker's text: the installation on its first line.
function namesInstall(node) {
    return node !== undefined && /^\(\$target\+"`(r`)?n"\)$/i.test(node.text.replace(/\s+/g, ''));
}

// The Write-WorkFile commands that write the marker, anywhere in the script.
function markerWrites(root, variable, name) {
    return root.descendantsOfType('command').filter((c) => commandName(c) === 'write-workfile')
        .filter((c) => { const given = commandArguments(c); return given.length > 0 && isMarker(given[0], variable, name); });
}

// Functions that write into the installation, and those that call them.
function installWriters(root) {
    const writers = new Set(['copy-over', 'move-into', 'new-installfolders', 'clear-installname', 'restore-installation']);
    const functions = root.descendantsOfType('function_statement');
    for (let grown = true; grown;) {
        grown = false;
        for (const f of functions) {
            const name = f.children.find((c) => c.type === 'function_name')?.text.toLowerCase();
            // It puts work files in place as the installation's are, but only in the work folder.
            if (!name || writers.has(name) || name === 'write-workfile') continue;
            if (f.descendantsOfType('command').some((c) => writers.has(commandName(c)))) { writers.add(name); grown = true; }
        }
    }
    return writers;
}

const INSTALL_CALL = /^\[(System\.)?IO\.(File|Directory)\]::(Copy|Move|Delete|Replace|Create|CreateDirectory|WriteAll\w*|AppendAll\w*|SetAttributes)\s*\(.*\$(target|destinationFile)\b/is;

// The order of the run's markers on the main path of the one try.
function checkMarkers(root, report) {
    const top = root.children.find((c) => c.type === 'statement_list');
    const tryBlock = top?.children.find((c) => c.type === 'try_statement')?.children.find((c) => c.type === 'statement_block');
    const main = tryBlock?.children.find((c) => c.type === 'statement_list');
    if (!main) { report('helper-started', null, 'no main path to check'); return; }
    const statements = main.children;
    const at = (test) => statements.findIndex(test);
    const writesDirectly = (statement, variable, name) => directCommands(statement)
        .some((c) => commandName(c) === 'write-workfile' && isMarker(commandArguments(c)[0] ?? { text: '' }, variable, name));
    const writesInstallName = (statement, variable, name) => directCommands(statement)
        .some((c) => commandName(c) === 'write-workfile' && isMarker(commandArguments(c)[0] ?? { text: '' }, variable, name) &&
            namesInstall(commandArguments(c)[1]));

    // helper-started: on the main path, naming the installation once it is known, before the wait.
    for (const write of markerWrites(root, '$HelperStartedMarker', 'helper-started')) {
        if (!namesInstall(commandArguments(write)[1])) report('helper-started', write, 'written without the installation on its first line');
    }
    const helper = at((s) => writesInstallName(s, '$HelperStartedMarker', 'helper-started'));
    const wait = at((s) => s.type === 'while_statement' &&
        s.descendantsOfType('command').some((c) => commandName(c) === 'test-blocked'));
    const targetKnown = at((s) => s.type === 'pipeline' && /^\$target\s*=/i.test(s.text));
    if (helper < 0) report('helper-started', null, 'not written, naming the installation, on the main path');
    else if (wait < 0) report('helper-started', null, 'no wait for the launcher found');
    else if (helper > wait) report('helper-started', statements[helper], 'written after the wait for the launcher');
    if (helper >= 0 && (targetKnown < 0 || targetKnown > helper)) {
        report('helper-started', statements[helper], 'written before the installation is known');
    }

    // step-lock: byte 0 locked by a function that opens step.lock shared, its stream kept.
    const lockers = root.descendantsOfType('function_statement').filter((f) =>
        /\$StepLockName\b/i.test(f.text) && /\[IO\.FileShare\]::ReadWrite\b/i.test(f.text) &&
        f.descendantsOfType('invokation_expression').some((call) => /\.Lock\(0,1\)$/.test(call.text.replace(/\s+/g, ''))));
    const lockerNames = new Set(lockers.map((f) => f.children.find((c) => c.type === 'function_name').text.toLowerCase()));
    const locked = at((s) => s.type === 'pipeline' && s.children[0]?.type === 'assignment_expression' &&
        directCommands(s).some((c) => lockerNames.has(commandName(c))));
    const installMark = at((s) => writesInstallName(s, '$InstallStartedMarker', 'install-started'));

    // install-lock: byte 0 of the installation's lock file, by a function that opens it shared
    // with the launcher, its stream kept on the main path before helper-started.
    const installLockers = new Set(functionsWhere(root, (f) => /\$InstallLockName\b/i.test(f.text) &&
        /\[IO\.FileShare\]::ReadWrite\b/i.test(f.text) &&
        f.descendantsOfType('invokation_expression').some((call) => /\.Lock\(0,1\)$/.test(call.text.replace(/\s+/g, ''))))
        .map(functionName));
    const installLocked = at((s) => s.type === 'pipeline' && /^\$installLock\s*=/i.test(s.text) &&
        directCommands(s).some((c) => installLockers.has(commandName(c))));
    for (const f of functionsWhere(root, (f) => installLockers.has(functionName(f)))) {
        if (/\[IO\.FileShare\]::Delete\b/i.test(f.text)) {
            report('install-lock', f, 'the installation\'s lock file is shared for deletion: it can be deleted under a run, and a second run lock a new one');
        }
    }
    if (installLockers.size === 0) report('install-lock', null, 'no function locks byte 0 of the installation\'s lock file, shared with the launcher');
    else if (installLocked < 0) report('install-lock', null, 'the installation\'s lock is not taken on the main path with its stream kept');
    else if (helper >= 0 && installLocked > helper) report('install-lock', statements[installLocked], 'locked after helper-started is written');

    if (lockers.length === 0) report('step-lock', null, 'no function locks byte 0 of step.lock, shared with the launcher');
    else if (locked < 0) report('step-lock', null, 'the lock is not taken on the main path with its stream kept');
    else {
        if (helper >= 0 && locked > helper) report('step-lock', statements[locked], 'locked after helper-started is written');
        if (installMark >= 0 && locked > installMark) report('step-lock', statements[locked], 'locked after install-started is written');
    }

    // install-started: with the started log, before anything is written into the installation.
    for (const write of markerWrites(root, '$InstallStartedMarker', 'install-started')) {
        if (!namesInstall(commandArguments(write)[1])) report('install-started', write, 'written without the installation on its first line');
    }
    const writers = installWriters(root);
    const firstWrite = at((s) => s.descendantsOfType('command').some((c) => writers.has(commandName(c))) ||
        s.descendantsOfType('invokation_expression').some((call) => INSTALL_CALL.test(call.text)));
    const startedLog = at((s) => directCommands(s).some((c) => {
        const given = commandArguments(c);
        return commandName(c) === 'write-workfile' && given[0]?.text === "'update.log'" && /^"Update started:/.test(given[1]?.text ?? '');
    }));
    if (installMark < 0) report('install-started', null, 'not written, naming the installation, on the main path');
    else if (firstWrite < 0) report('install-started', null, 'no write into the installation found');
    else if (installMark > firstWrite) report('install-started', statements[firstWrite], 'the installation is written to before install-started');
    if (startedLog < 0) report('install-started', null, 'no "Update started:" log on the main path');
    else if (firstWrite >= 0 && startedLog > firstWrite) report('install-started', statements[firstWrite], 'the installation is written to before the "Update started:" log');
    if (installLocked >= 0 && firstWrite >= 0 && installLocked > firstWrite) {
        report('install-lock', statements[firstWrite], 'the installation is written to before its lock is taken');
    }

    // temp-name: the run's own suffix, from its work folder, set before the first write, and
    // the only suffix Copy-Over gives its temporary.
    const suffixMakers = new Set(functionsWhere(root, (f) => /\$work\b/i.test(f.text) && /halvane-update/.test(f.text))
        .map(functionName));
    const suffixSet = at((s) => s.type === 'pipeline' && /^\$temporarySuffix\s*=/i.test(s.text) &&
        directCommands(s).some((c) => suffixMakers.has(commandName(c))));
    if (suffixSet < 0) report('temp-name', null, 'the run\'s own temporary suffix is not set from its work folder on the main path');
    else if (firstWrite >= 0 && suffixSet > firstWrite) report('temp-name', statements[suffixSet], 'the suffix is set after the first write into the installation');
    const copyOver = functionsWhere(root, (f) => functionName(f) === 'copy-over')[0];
    const temporaryNamed = copyOver?.descendantsOfType('assignment_expression').find((a) => /^\$temporary\s*=/i.test(a.text));
    if (!temporaryNamed || !/\$temporarySuffix\b/i.test(temporaryNamed.text) || /['"][^'"]*halvane-update/i.test(temporaryNamed.text)) {
        report('temp-name', temporaryNamed ?? copyOver ?? null, 'Copy-Over does not name its temporary with the run\'s own suffix');
    }

    // leftovers: removed on the main path once install-started is written, before the install loop.
    const loop = at((s) => s.type === 'foreach_statement' && s.descendantsOfType('command').some((c) => commandName(c) === 'copy-over'));
    const sweep = at((s) => directCommands(s).some((c) => commandName(c) === 'remove-leftovertemporaries'));
    if (sweep < 0) report('leftovers', null, 'the leftovers of stopped runs are not removed on the main path');
    else if (installMark >= 0 && sweep < installMark) report('leftovers', statements[sweep], 'removed before install-started is written');
    else if (loop >= 0 && sweep > loop) report('leftovers', statements[sweep], 'removed after the install loop');
    const sweeper = functionsWhere(root, (f) => functionName(f) === 'remove-leftovertemporaries')[0];
    if (sweeper) {
        const body = sweeper.text;
        const removals = sweeper.descendantsOfType('command').filter((c) => commandName(c) === 'clear-installname');
        const guarded = removals.length > 0 && removals.every((c) => {
            for (let n = c.parent; n && n.id !== sweeper.id; n = n.parent) {
                if (n.type === 'elseif_clause' || n.type === 'if_statement') {
                    const condition = n.children.find((x) => x.type === 'pipeline')?.text ?? '';
                    if (/-cmatch\s+\$TemporaryNamePattern\b/i.test(condition) && /\$kind\s+-eq\s+'File'/i.test(condition)) return true;
                }
            }
            return false;
        });
        if (!guarded) report('leftovers', sweeper, 'removes what is not a plain file named as a run\'s temporary');
        if (!/\[string\]::Equals\(\$name,\s*'user',\s*\[StringComparison\]::OrdinalIgnoreCase\)/i.test(body)) {
            report('leftovers', sweeper, 'does not leave the user folder alone');
        }
        const entered = sweeper.descendantsOfType('if_statement').find((n) => /\.Enqueue\(/.test(n.text) &&
            /\$kind\s+-eq\s+'Folder'/i.test(n.children.find((x) => x.type === 'pipeline')?.text ?? ''));
        if (!entered || /Link/.test(entered.children.find((x) => x.type === 'pipeline').text)) {
            report('leftovers', sweeper, 'walks into what is not a plain folder (a junction or link)');
        }
    }
}

// The markers put away after everything else, install-started after helper-started and
// step.lock after both.
function checkMarkerOrder(root, report) {
    const close = functionsWhere(root, (f) => functionName(f) === 'close-step')[0];
    if (!close) { report('marker-order', null, 'no Close-Step'); return; }
    const loop = close.descendantsOfType('foreach_statement').find((l) => /GetFileSystemEntries\(\$work\)/i.test(l.text));
    const skips = loop?.descendantsOfType('if_statement').find((n) => /\bcontinue\b/i.test(n.text));
    const condition = skips?.children.find((x) => x.type === 'pipeline')?.text ?? '';
    if (!['$HelperStartedMarker', '$InstallStartedMarker', '$StepLockName'].every((m) => condition.includes(m))) {
        report('marker-order', loop ?? close, 'the markers are removed with the rest, in the folder\'s listing order');
        return;
    }
    const after = close.text.slice(loop.endIndex - close.startIndex);
    const helper = after.indexOf('$HelperStartedMarker');
    const install = after.indexOf('$InstallStartedMarker');
    const lock = after.search(/Remove-Tree\s*\(\[IO\.Path\]::Combine\(\$work,\s*\$StepLockName\)\)/);
    if (helper < 0 || install < 0 || lock < 0 || !(helper < install && install < lock)) {
        report('marker-order', close, 'not helper-started, then install-started, then step.lock');
    }
}

// The markers and the lock put away on success (keeping destination.txt) and in the failure handler.
function checkStepEnd(root, report) {
    const top = root.children.find((c) => c.type === 'statement_list');
    const topTry = top?.children.find((c) => c.type === 'try_statement');
    const main = topTry?.children.find((c) => c.type === 'statement_block')?.children.find((c) => c.type === 'statement_list');
    if (!main) { report('step-end', null, 'no main path to check'); return; }
    const closing = (node, kept) => node.descendantsOfType('command').some((c) => commandName(c) === 'close-step' &&
        commandArguments(c).some((a) => new RegExp(`'${kept}'`, 'i').test(a.text)));
    const statements = main.children;
    const loop = statements.findIndex((s) => s.type === 'foreach_statement' &&
        s.descendantsOfType('command').some((c) => commandName(c) === 'copy-over'));
    const exit = statements.findIndex((s, i) => i > loop && /^exit\b/i.test(s.text));
    if (loop < 0 || exit < 0 || !statements.slice(loop + 1, exit).some((s) => closing(s, 'destination\\.txt'))) {
        report('step-end', loop >= 0 ? statements[loop] : null, 'the markers are not put away after a successful install');
    }
    const handlers = topTry.children.filter((c) => c.type === 'catch_clauses');
    if (!handlers.some((h) => closing(h, 'incomplete'))) {
        report('step-end', topTry, 'the markers are not put away when the step fails');
    }
}

// The statements of the main path: the one try at the top.
function mainPath(root) {
    const top = root.children.find((c) => c.type === 'statement_list');
    const topTry = top?.children.find((c) => c.type === 'try_statement');
    return { top, topTry, main: topTry?.children.find((c) => c.type === 'statement_block')?.children.find((c) => c.type === 'statement_list') };
}

function functionsByName(root) {
    const found = new Map();
    for (const f of root.descendantsOfType('function_statement')) {
        const name = f.children.find((c) => c.type === 'function_name')?.text.toLowerCase();
        if (name) found.set(name, f);
    }
    return found;
}

// The first thing in `node` that Constrained Language Mode refuses, following the
// script's own functions it calls; null when there is none.
function constrainedUse(node, functions, seen = new Set()) {
    for (const n of walk(node)) {
        if (n.type === 'invokation_expression') return n;
        if (n.children.some((c) => c.type === '::')) return n;
        if (n.type !== 'command') continue;
        const name = commandName(n);
        if (name === 'new-object' || name === 'add-type') return n;
        const called = functions.get(name);
        if (called && !seen.has(name)) {
            seen.add(name);
            const inner = constrainedUse(called, functions, seen);
            if (inner) return n;
        }
    }
    return null;
}

// The language mode checked, with plain cmdlets only, before anything Constrained Language
// Mode refuses; a run in another mode writes why and ends.
function checkConstrainedStart(root, report) {
    const { top, topTry, main } = mainPath(root);
    if (!main) { report('constrained-start', null, 'no main path to check'); return; }
    const functions = functionsByName(root);
    const statements = main.children;
    const read = statements.findIndex((s) => /\$ExecutionContext\.SessionState\.LanguageMode\b/i.test(s.text));
    const check = statements.findIndex((s, i) => i >= read && s.type === 'if_statement' &&
        s.children.some((c) => c.type === 'pipeline' && /FullLanguage/i.test(c.text)));
    if (read < 0 || check < 0) { report('constrained-start', null, 'the language mode is not checked on the main path'); return; }
    const before = [...top.children.slice(0, top.children.findIndex((c) => c.id === topTry.id))
        .filter((c) => c.type !== 'function_statement'), ...statements.slice(0, check + 1)];
    for (const statement of before) {
        const use = constrainedUse(statement, functions);
        if (use) report('constrained-start', use, `${use.text.split('\n')[0]} before the language mode is checked`);
    }
    const block = statements[check].children.find((c) => c.type === 'statement_block');
    const logged = (block ? block.descendantsOfType('command') : []).some((c) =>
        ['set-content', 'add-content'].includes(commandName(c)) && parameters(c).includes('-literalpath') &&
        /update\.log/.test(c.text) && /\$HelperNoteStart\b/i.test(c.text) && /\$languageMode\b/i.test(c.text));
    if (!logged) report('constrained-start', statements[check], 'the mode is not written to update.log with Set-Content or Add-Content -LiteralPath');
    const ends = block && [...walk(block)].some((n) => n.type === 'flow_control_statement' && /^exit\b/i.test(n.text));
    if (!ends) report('constrained-start', statements[check], 'a run in another language mode goes on');
}

// The codes a function of the script tests failures for: its @(...) list of numbers.
function testedCodes(f) {
    const list = f?.text.match(/@\(([\d,\s]+)\)\s*-contains/);
    return list ? list[1].split(',').map((c) => Number(c.trim())) : [];
}

// Replace ignoring metadata errors, with a move where the volume cannot replace; in use
// only for sharing and lock violations; work files put in place the same way.
function checkReplace(root, report) {
    const functions = functionsByName(root);
    for (const call of root.descendantsOfType('invokation_expression')) {
        if (!/^\[(System\.)?IO\.File\]::Replace\s*\(/i.test(call.text)) continue;
        const given = call.children.find((c) => c.type === 'argument_list')?.descendantsOfType('argument_expression')
            .filter((a) => a.parent.parent.parent?.id === call.id) ?? [];
        if (given.length !== 4 || given[3].text.toLowerCase() !== '$true') {
            report('replace-metadata', call, 'Replace without ignoring metadata errors');
        }
        let at = call.parent;
        while (at && at.type !== 'try_statement') at = at.parent;
        const handler = at?.children.find((c) => c.type === 'catch_clauses');
        const calls = handler ? handler.descendantsOfType('command').map(commandName) : [];
        if (!calls.includes('test-cannotreplace') || !calls.includes('move-over')) {
            report('replace-metadata', call, 'no move where the volume cannot replace');
        }
    }
    const cannot = testedCodes(functions.get('test-cannotreplace'));
    for (const code of [50, 1175, 1176]) {
        if (!cannot.includes(code)) report('replace-metadata', functions.get('test-cannotreplace') ?? null, `${code} not taken for a volume that cannot replace`);
    }
    const moveOver = functions.get('move-over');
    if (!moveOver || !/\[IO\.File\]::Move\(\$to,/i.test(moveOver.text)) report('replace-metadata', moveOver ?? null, 'Move-Over does not move the old file aside');
    const inUse = testedCodes(functions.get('test-inuse'));
    if (inUse.length === 0) report('in-use', null, 'Test-InUse tests no codes');
    for (const code of inUse) {
        if (code !== 32 && code !== 33) report('in-use', functions.get('test-inuse'), `${code} taken for a file in use`);
    }
    const writer = functions.get('write-workfile');
    if (!writer) {
        report('work-file-retry', null, 'no Write-WorkFile');
    } else {
        for (const call of writer.descendantsOfType('invokation_expression')) {
            if (/^\[(System\.)?IO\.File\]::(Replace|Move|Copy)\s*\(/i.test(call.text)) report('work-file-retry', call, `${call.text.split('(')[0]} instead of Move-Into`);
        }
        if (!writer.descendantsOfType('command').some((c) => commandName(c) === 'move-into')) {
            report('work-file-retry', writer, 'the file is not put in place through Move-Into');
        }
    }
}

// Every path the step makes checked against .NET Framework's limits before anything changes.
function checkLongPaths(root, report) {
    const functions = functionsByName(root);
    const limit = (name, most) => {
        const set = root.descendantsOfType('assignment_expression').find((a) => new RegExp(`^\\$${name}\\s*=`, 'i').test(a.text));
        const value = set ? Number(set.text.split('=')[1]) : NaN;
        if (!(value <= most)) report('long-path', set ?? null, `$${name} is not at most ${most}`);
    };
    limit('MaxPathLength', 259);
    limit('MaxFolderPathLength', 247);
    const fits = functions.get('assert-pathfits');
    if (!fits || !/\$MaxPathLength\b/i.test(fits.text) || !/\$MaxFolderPathLength\b/i.test(fits.text) ||
        !fits.descendantsOfType('command').some((c) => commandName(c) === 'fail')) {
        report('long-path', fits ?? null, 'Assert-PathFits does not stop a path past both limits');
    }
    const checks = (node, pattern) => node.descendantsOfType('command')
        .filter((c) => commandName(c) === 'assert-pathfits' && pattern.test(c.text));
    // Unpacked: each entry before .NET makes a full path of it.
    for (const loop of root.descendantsOfType('foreach_statement')
        .filter((l) => l.children.some((c) => c.type === 'pipeline' && /\$zip\.Entries/i.test(c.text)))) {
        const full = loop.descendantsOfType('invokation_expression').find((c) => /GetFullPath/i.test(c.text) && /\$entry\.FullName/i.test(c.text));
        const checked = checks(loop, /\$extract\b.*\$entry\.FullName/i)[0];
        if (!checked || (full && checked.startIndex > full.startIndex)) report('long-path', full ?? loop, 'an entry unpacked without its path checked');
    }
    // Installed, backed up, moved aside: before the installation is marked as changing.
    const { main } = mainPath(root);
    if (!main) return;
    const statements = main.children;
    const installMark = statements.findIndex((s) => directCommands(s).some((c) => commandName(c) === 'write-workfile' &&
        isMarker(commandArguments(c)[0] ?? { text: '' }, '$InstallStartedMarker', 'install-started')));
    const before = installMark < 0 ? statements : statements.slice(0, installMark);
    for (const [what, pattern] of [['installed (with room for its temporary)', /\$target\b.*\$TemporaryNameRoom\b/i],
        ['backed up', /\$backup\b/i], ['moved aside', /\$incomplete\b/i]]) {
        if (!before.some((s) => checks(s, pattern).length > 0)) report('long-path', installMark >= 0 ? statements[installMark] : null, `a file ${what} without its path checked before install-started`);
    }
}

function lint(text, bytes) {
    const problems = [];
    const report = (rule, node, what) => problems.push({ rule, where: node ? line(node) : 1, what });
    const tree = parser.parse(text);
    if (tree.rootNode.hasError) {
        report('parse', null, 'does not parse as PowerShell');
        tree.delete();
        return problems;
    }
    const root = tree.rootNode;

    for (const command of root.descendantsOfType('command')) {
        const name = commandName(command);
        const given = parameters(command);
        for (const parameter of given) {
            if (WILDCARD_PARAMETERS.has(parameter)) report('wildcard-path', command, `${name} ${parameter}`);
        }
        if (NEVER_WITH_PATHS.has(name)) report('wildcard-path', command, `${name} (use .NET)`);
        if (PATH_COMMANDS.has(name) && !given.includes('-literalpath')) {
            report('wildcard-path', command, `${name} without -LiteralPath`);
        }
        if (name === 'get-date') report('wall-clock', command, 'Get-Date');
        if (name === 'get-process' && given.includes('-id')) report('process-id', command, 'Get-Process -Id');
    }
    for (const node of walk(root)) {
        if (node.type !== 'invokation_expression' && !node.type.endsWith('access')) continue;
        if (/^\[(System\.)?DateTime\]::(Utc)?Now\b/i.test(node.text)) report('wall-clock', node, node.text);
    }

    // Every entry name is checked for characters .NET cannot take in a path
    // before any .NET call is given it: it would throw its own words instead.
    const entryLoops = root.descendantsOfType('foreach_statement')
        .filter((loop) => loop.children.some((c) => c.type === 'pipeline' && /\$zip\.Entries/i.test(c.text)));
    for (const loop of entryLoops) {
        const calls = loop.descendantsOfType('invokation_expression');
        const check = calls.find((c) => /\$entry\.FullName\.IndexOfAny\(\$unsafeNameChars\)/i.test(c.text));
        for (const call of calls) {
            const argumentsGiven = call.children.find((c) => c.type === 'argument_list');
            if (!argumentsGiven || !/\$entry\.FullName/i.test(argumentsGiven.text)) continue;
            if (!check || call.startIndex < check.startIndex) {
                report('entry-name', call, `${call.text.split('\n')[0]} before the name is checked`);
            }
        }
    }

    // The install loop: the one whose body copies into the installation.
    const loops = root.descendantsOfType('foreach_statement')
        .filter((loop) => loop.descendantsOfType('command').some((c) => commandName(c) === 'copy-over'));
    if (loops.length !== 1) {
        report('after-install', null, `${loops.length} install loops found, expected one`);
    } else {
        const loop = loops[0];
        const list = loop.parent;
        const after = { children: list.children.slice(list.children.findIndex((c) => c.id === loop.id) + 1) };
        for (const statement of unguarded(after, false)) {
            report('after-install', statement, statement.text.split('\n')[0]);
        }
    }

    checkMarkers(root, report);
    checkStepEnd(root, report);
    checkMarkerOrder(root, report);
    checkConstrainedStart(root, report);
    checkReplace(root, report);
    checkLongPaths(root, report);

    const top = root.children.find((c) => c.type === 'statement_list');
    if (top) {
        for (const statement of unguarded(top, true)) report('outside-try', statement, statement.text.split('\n')[0]);
        if (top.children.filter((c) => c.type === 'try_statement').length !== 1) {
            report('outside-try', null, 'the script has no one try at its top');
        }
    }

    for (const variable of root.descendantsOfType('variable')) {
        if (variable.text.toLowerCase() !== '$attributereparse') continue;
        let owner = variable.parent;
        while (owner && owner.type !== 'function_statement') owner = owner.parent;
        const inTestLink = owner && owner.children.find((c) => c.type === 'function_name')?.text === 'Test-Link';
        const isDefinition = variable.parent.parent?.parent?.type === undefined || !owner;
        if (!inTestLink && !isDefinition) report('link-attribute', variable, 'reparse attribute outside Test-Link');
    }

    const hasBom = bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf;
    if (!hasBom) {
        const at = bytes.findIndex((b) => b > 0x7f);
        if (at >= 0) {
            const row = bytes.subarray(0, at).filter((b) => b === 0x0a).length + 1;
            problems.push({ rule: 'non-ascii', where: row, what: `byte 0x${bytes[at].toString(16)} without a byte order mark` });
        }
    }
    tree.delete();
    return problems;
}

const bytes = readFileSync(scriptPath);
const text = bytes.toString('utf8').replace(/^\uFEFF/, '');
const problems = lint(text, bytes);
if (mode === undefined) {
    for (const p of problems) console.error(`${scriptPath}:${p.where}: ${p.rule}: ${p.what}`);
    if (problems.length > 0) process.exit(1);
    console.log(`${scriptPath}: breaks none of the rules`);
    process.exit(0);
}

if (problems.length > 0) {
    for (const p of problems) console.error(`${scriptPath}:${p.where}: ${p.rule}: ${p.what}`);
    console.error(`${scriptPath}: breaks rules as it is, so seeded copies show nothing`);
    process.exit(1);
}

// Each seed changes the script at one place that must stand in it exactly once;
// one with edits makes each of them in turn (a line moved is taken out, then put back elsewhere).
const insertAfter = (anchor, added) => ({ find: anchor, replace: anchor + added });
const helperWrite = '    Write-WorkFile $HelperStartedMarker ($target + "`n")\n';
const installWrite = '    Write-WorkFile $InstallStartedMarker ($target + "`n")\n';
const takeLock = '    $stepLock = Open-StepLock\n';
const targetKnown = "    $target = [IO.Path]::GetFullPath($Destination).TrimEnd('\\')\n";
const waitEnd = '        Start-Sleep -Milliseconds 500\n    }\n';
const stepLockTry = '        # A launcher trying the lock holds it for a moment.\n        for ($try = 1; ; $try++) {\n            try {\n';
const installLockTry = '        # A launcher asking whether a step runs holds it for a moment.\n        for ($try = 1; ; $try++) {\n            try {\n';
const installLockShare = '    $share = [IO.FileShare]::ReadWrite\n';
const takeInstallLock = '    $installLock = Open-InstallLock\n';
const setSuffix = '    $temporarySuffix = Get-TemporarySuffix\n';
const sweepLine = '    Remove-LeftoverTemporaries\n';
const removeStepLock = '    Remove-Tree ([IO.Path]::Combine($work, $StepLockName))\n';
const modeRead = '    $languageMode = "$($ExecutionContext.SessionState.LanguageMode)"\n';
const waitLimit = '    $WaitLimit = [TimeSpan]::FromMinutes(2)\n';
const replaceCall = '[IO.File]::Replace($temporary, $to, [System.Management.Automation.Language.NullString]::Value, $true)';
const entryFits = "            Assert-PathFits ($extract + '\\' + $entry.FullName.Replace('/', '\\'))\n";
const installFits = '        Assert-PathFits ([IO.Path]::Combine($target, $relative)) $TemporaryNameRoom\n';
const seeds = [
    { rule: 'wildcard-path', name: 'the launcher started with Start-Process',
      find: '$start.WorkingDirectory = $target\n',
      replace: '$start.WorkingDirectory = $target\n    Start-Process -FilePath $start.FileName -WorkingDirectory $target\n' },
    { rule: 'wildcard-path', name: 'a test of -Path', find: 'Test-Path -LiteralPath', replace: 'Test-Path -Path', all: true },
    { rule: 'wildcard-path', name: 'a folder joined by Join-Path',
      find: "$backup = [IO.Path]::Combine($work, 'backup')", replace: "$backup = Join-Path $work 'backup'" },
    { rule: 'wildcard-path', name: 'a file moved by Move-Item',
      find: '[IO.File]::Move($inInstall, $aside)', replace: 'Move-Item -LiteralPath $inInstall -Destination $aside -Force' },
    { rule: 'wildcard-path', name: 'a path given positionally',
      find: 'Get-ChildItem -LiteralPath $source -Recurse', replace: 'Get-ChildItem $source -Recurse' },
    { rule: 'after-install', name: 'the success log written unguarded',
      ...insertAfter('$installFinished = $true\n', "    Write-WorkFile 'update.log' 'done'\n") },
    { rule: 'after-install', name: 'the launcher started unguarded',
      ...insertAfter('if (-not $NoRestart) {\n', '        Start-Launcher\n') },
    { rule: 'after-install', name: 'a method call unguarded',
      ...insertAfter('$installFinished = $true\n', '    [IO.File]::Delete($Archive)\n') },
    { rule: 'outside-try', name: 'a module imported before the try',
      ...insertAfter('$AttributeReadOnly = 0x1\n', "$work = [IO.Path]::GetFullPath($Archive)\n") },
    { rule: 'outside-try', name: 'a command before the try',
      ...insertAfter('$AttributeReadOnly = 0x1\n', "Add-Type -AssemblyName System.IO.Compression\n") },
    { rule: 'non-ascii', name: 'a dash in a comment', find: '# Only real links', replace: '# Only real links \u2014' },
    { rule: 'link-attribute', name: 'any reparse point taken for a link',
      find: '    if (Test-Link $path) {\n        if (($attributes',
      replace: '    if (($attributes -band $AttributeReparse) -ne 0) {\n        if (($attributes' },
    { rule: 'wall-clock', name: 'the wait timed by Get-Date',
      find: '$clock = [Diagnostics.Stopwatch]::StartNew()', replace: '$clock = Get-Date' },
    { rule: 'wall-clock', name: 'the wait timed by DateTime.Now',
      find: '$clock = [Diagnostics.Stopwatch]::StartNew()', replace: '$clock = [DateTime]::Now' },
    { rule: 'entry-name', name: 'a colon handed to .NET unchecked',
      find: '$entry.FullName.IndexOfAny($unsafeNameChars) -ge 0 -or ', replace: '' },
    { rule: 'process-id', name: 'the launcher looked up by its id',
      find: 'if ($null -ne $launcher -and -not $launcher.HasExited) { return $true }',
      replace: 'if (Get-Process -Id $LauncherPid -ErrorAction SilentlyContinue) { return $true }' },
    { rule: 'helper-started', name: 'the marker written empty',
      find: helperWrite, replace: "    Write-WorkFile $HelperStartedMarker ''\n" },
    { rule: 'helper-started', name: 'the marker written after the wait',
      edits: [[helperWrite, ''], [waitEnd, waitEnd + helperWrite]] },
    { rule: 'helper-started', name: 'the marker written before the installation is known',
      edits: [[targetKnown, ''], [helperWrite, helperWrite + targetKnown]] },
    { rule: 'helper-started', name: 'the marker written only when a restart is asked',
      find: helperWrite, replace: `    if (-not $NoRestart) {\n    ${helperWrite}    }\n` },
    { rule: 'step-lock', name: 'the lock taken after both markers',
      edits: [[takeLock, ''], [installWrite, installWrite + takeLock]] },
    { rule: 'step-lock', name: 'the lock taken after helper-started',
      edits: [[takeLock, ''], [helperWrite, helperWrite + takeLock]] },
    { rule: 'step-lock', name: 'the lock stream dropped', find: takeLock, replace: '    [void](Open-StepLock)\n' },
    { rule: 'step-lock', name: 'step.lock opened unshared, so the launcher cannot try it',
      find: "{ Remove-Tree $path }\n    $share = [IO.FileShare]::ReadWrite -bor [IO.FileShare]::Delete",
      replace: "{ Remove-Tree $path }\n    $share = [IO.FileShare]::None" },
    { rule: 'step-lock', name: 'the file opened but never locked',
      find: stepLockTry + '                $stream.Lock(0, 1)', replace: stepLockTry + '                $stream.Flush()' },
    { rule: 'step-lock', name: 'a byte other than the first locked',
      find: stepLockTry + '                $stream.Lock(0, 1)', replace: stepLockTry + '                $stream.Lock(1, 1)' },
    { rule: 'install-lock', name: 'the installation not locked at all', find: takeInstallLock, replace: '' },
    { rule: 'install-lock', name: 'the lock taken after helper-started',
      edits: [[takeInstallLock, ''], [helperWrite, helperWrite + takeInstallLock]] },
    { rule: 'install-lock', name: 'the lock stream dropped', find: takeInstallLock, replace: '    [void](Open-InstallLock)\n' },
    { rule: 'install-lock', name: 'the lock file opened unshared, so a launcher cannot ask',
      find: installLockShare, replace: '    $share = [IO.FileShare]::None\n' },
    { rule: 'install-lock', name: 'the lock file shared for deletion, so it can be deleted under a run',
      find: installLockShare, replace: '    $share = [IO.FileShare]::ReadWrite -bor [IO.FileShare]::Delete\n' },
    { rule: 'install-lock', name: 'the lock file opened but never locked',
      find: installLockTry + '                $stream.Lock(0, 1)', replace: installLockTry + '                $stream.Flush()' },
    { rule: 'temp-name', name: 'one temporary name for every run',
      find: '    $temporary = $to + $temporarySuffix\n', replace: "    $temporary = $to + '.halvane-update.tmp'\n" },
    { rule: 'temp-name', name: 'the run\'s suffix never set', find: setSuffix, replace: '' },
    { rule: 'temp-name', name: 'the run\'s suffix set after the first write',
      edits: [[setSuffix, ''], [sweepLine, sweepLine + setSuffix]] },
    { rule: 'leftovers', name: 'leftovers never removed', find: sweepLine, replace: '' },
    { rule: 'leftovers', name: 'leftovers removed before install-started',
      edits: [[sweepLine, ''], [installWrite, sweepLine + installWrite]] },
    { rule: 'leftovers', name: 'leftovers removed after the install loop',
      edits: [[sweepLine, ''], ['    $installFinished = $true\n', sweepLine + '    $installFinished = $true\n']] },
    { rule: 'leftovers', name: 'the user folder walked into',
      find: "-not [string]::Equals($name, 'user', [StringComparison]::OrdinalIgnoreCase)", replace: '$true' },
    { rule: 'leftovers', name: 'any file removed, whatever its name', find: ' -and $name -cmatch $TemporaryNamePattern', replace: '' },
    { rule: 'leftovers', name: 'a junction or link walked into',
      find: "                if ($kind -eq 'Folder') {\n                    if ($folder -ne $target",
      replace: "                if ($kind -eq 'Folder' -or $kind -eq 'Link') {\n                    if ($folder -ne $target" },
    { rule: 'marker-order', name: 'the markers removed in the folder\'s listing order',
      find: ' -or @($HelperStartedMarker, $InstallStartedMarker, $StepLockName) -contains $name',
      replace: ' -or $name -eq $StepLockName' },
    { rule: 'marker-order', name: 'install-started removed before helper-started',
      find: 'foreach ($marker in @($HelperStartedMarker, $InstallStartedMarker))',
      replace: 'foreach ($marker in @($InstallStartedMarker, $HelperStartedMarker))' },
    { rule: 'marker-order', name: 'step.lock removed before the markers',
      edits: [[removeStepLock, ''], ['    # One that cannot go keeps those after it.\n', removeStepLock + '    # One that cannot go keeps those after it.\n']] },
    { rule: 'install-started', name: 'the marker written empty',
      find: installWrite, replace: "    Write-WorkFile $InstallStartedMarker ''\n" },
    { rule: 'install-started', name: 'a folder made in the installation before the marker',
      find: installWrite, replace: '    New-InstallFolders $files[0]\n' + installWrite },
    { rule: 'install-started', name: 'a file deleted from the installation before the marker',
      find: installWrite, replace: "    [IO.File]::Delete([IO.Path]::Combine($target, 'brennock.exe'))\n" + installWrite },
    { rule: 'install-started', name: 'the marker written inside the install loop',
      edits: [[installWrite, ''], ['    foreach ($relative in $files) {\n        $destinationFile',
          '    foreach ($relative in $files) {\n    ' + installWrite + '        $destinationFile']] },
    { rule: 'install-started', name: 'the log not saying the update started',
      find: '"Update started: installing', replace: '"Installing' },
    { rule: 'install-started', name: 'the started log written after the first copy',
      edits: [["    Write-WorkFile 'update.log' \"Update started:", "    Copy-Over $Archive $target\n    Write-WorkFile 'update.log' \"Update started:"]] },
    { rule: 'step-end', name: 'the markers left after a successful install',
      find: "    try { Close-Step @('update.log', 'backup', 'destination.txt') } catch { }\n    try { Remove-EarlierWorkFolders }",
      replace: '    try { Remove-EarlierWorkFolders }' },
    { rule: 'step-end', name: 'the markers left after a failure',
      find: "        try { Close-Step @('update.log', 'backup', 'incomplete') } catch { }\n", replace: '' },
    { rule: 'constrained-start', name: 'a .NET member used before the language check',
      edits: [[waitLimit, ''], [modeRead, waitLimit + modeRead]] },
    { rule: 'constrained-start', name: 'New-Object before the language check',
      ...insertAfter("    $ErrorActionPreference = 'Stop'\n", '    $utf8 = New-Object System.Text.UTF8Encoding($false)\n') },
    { rule: 'constrained-start', name: 'a method called before the language check',
      ...insertAfter("    $ErrorActionPreference = 'Stop'\n", '    $Archive = $Archive.Trim()\n') },
    { rule: 'constrained-start', name: 'a function of .NET calls used before the language check',
      ...insertAfter("    $ErrorActionPreference = 'Stop'\n", '    $early = Get-OwnAttributes $Archive\n') },
    { rule: 'constrained-start', name: 'helper-started written before the language check',
      edits: [[helperWrite, ''], [modeRead, helperWrite + modeRead]] },
    { rule: 'constrained-start', name: 'the refusal written by Write-WorkFile',
      find: "            Set-Content -LiteralPath ($earlyWork + '\\update.log') -Encoding UTF8 -Value ($HelperNoteStart +",
      replace: "            Write-WorkFile 'update.log' ($HelperNoteStart +" },
    { rule: 'constrained-start', name: 'the refusal not naming the mode',
      find: '"Windows runs it in $languageMode mode', replace: '"Windows runs it in a constrained mode' },
    { rule: 'constrained-start', name: 'a run in another mode going on',
      find: "        } catch { }\n        exit 1\n    }\n", replace: '        } catch { }\n    }\n' },
    { rule: 'constrained-start', name: 'the mode never checked',
      find: "    if ($languageMode -ne 'FullLanguage') {", replace: "    if ($languageMode -eq 'NoLanguage') {" },
    { rule: 'replace-metadata', name: 'metadata errors stopping a replace',
      find: replaceCall, replace: '[IO.File]::Replace($temporary, $to, [System.Management.Automation.Language.NullString]::Value)' },
    { rule: 'replace-metadata', name: 'a replace with no move where the volume cannot replace',
      find: '                    Move-Over $temporary $to\n', replace: '                    throw\n' },
    { rule: 'replace-metadata', name: 'a replace outside the fallback',
      find: '    Move-Into $temporary $path\n', replace: `    ${replaceCall}\n` },
    { rule: 'replace-metadata', name: 'a share that does not support replacing taken for a failure',
      find: '@(50, 1175, 1176) -contains', replace: '@(1175, 1176) -contains' },
    { rule: 'in-use', name: 'a replaced file that could not be removed taken for one in use',
      find: '@(32, 33) -contains', replace: '@(32, 33, 1175, 1176) -contains' },
    { rule: 'work-file-retry', name: 'a work file moved in without retries',
      find: '    Move-Into $temporary $path\n', replace: '    [IO.File]::Move($temporary, $path)\n' },
    { rule: 'long-path', name: 'an entry unpacked without its path checked', find: entryFits, replace: '' },
    { rule: 'long-path', name: 'the path checked after .NET has made it full',
      edits: [[entryFits, ''], ['            $total += $entry.Length\n', entryFits + '            $total += $entry.Length\n']] },
    { rule: 'long-path', name: 'an installed file without room for its temporary',
      find: installFits, replace: '        Assert-PathFits ([IO.Path]::Combine($target, $relative))\n' },
    { rule: 'long-path', name: 'the backup path unchecked',
      find: '        Assert-PathFits ([IO.Path]::Combine($backup, $relative))\n', replace: '' },
    { rule: 'long-path', name: 'installed paths checked only once the installation changes',
      edits: [[installFits, ''], ['    New-WorkFolder $backup\n', '    New-WorkFolder $backup\n    foreach ($relative in $files) {\n' + installFits + '    }\n']] },
    { rule: 'long-path', name: 'the limit raised past .NET Framework\'s', find: '$MaxPathLength = 259', replace: '$MaxPathLength = 32767' },
    { rule: 'long-path', name: 'a folder limit left out', find: ' -or $folderLength -gt $MaxFolderPathLength', replace: '' },
];
const failures = [];
for (const seed of seeds) {
    let seeded = text;
    let missing = null;
    for (const [find, replace] of seed.edits ?? [[seed.find, seed.replace]]) {
        const count = seeded.split(find).length - 1;
        if (count === 0 || (count > 1 && !seed.all)) {
            missing = `${seed.rule}, ${seed.name}: the script holds "${find.trim()}" ${count} times`;
            break;
        }
        seeded = seeded.split(find).join(replace);
    }
    if (missing) {
        failures.push(missing);
        continue;
    }
    const found = lint(seeded, Buffer.from(seeded, 'utf8'));
    const rules = [...new Set(found.map((p) => p.rule))];
    if (!rules.includes(seed.rule)) failures.push(`${seed.rule}, ${seed.name}: not caught (found: ${rules.join(', ') || 'nothing'})`);
    else if (rules.includes('parse')) failures.push(`${seed.rule}, ${seed.name}: the copy does not parse`);
    else console.log(`caught: ${seed.rule}, ${seed.name}`);
}
// A byte order mark makes the same text acceptable.
const dashed = text.replace('# Only real links', '# Only real links \u2014');
const withBom = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(dashed, 'utf8')]);
if (lint(dashed, withBom).length !== 0) failures.push('non-ascii: refused with a byte order mark');
for (const failure of failures) console.error(`${scriptPath}: ${failure}`);
if (failures.length > 0) process.exit(1);
console.log(`${scriptPath}: every one of ${seeds.length} seeded faults caught by its rule`);
