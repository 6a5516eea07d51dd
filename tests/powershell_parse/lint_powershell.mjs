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

// Each seed changes the script at one place that must stand in it exactly once.
const insertAfter = (anchor, added) => ({ find: anchor, replace: anchor + added });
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
];
const failures = [];
for (const seed of seeds) {
    const count = text.split(seed.find).length - 1;
    if (count === 0 || (count > 1 && !seed.all)) {
        failures.push(`${seed.rule}, ${seed.name}: the script holds "${seed.find.trim()}" ${count} times`);
        continue;
    }
    const seeded = text.split(seed.find).join(seed.replace);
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
