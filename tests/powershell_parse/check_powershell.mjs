// Parses a PowerShell script with the tree-sitter PowerShell grammar: no
// PowerShell runs here, so this is what stands between a syntax error in the
// Windows update script and every Windows update failing unseen.
//
//   node check_powershell.mjs <grammar folder> <script.ps1>
//       fails on any ERROR or MISSING node, naming its line and column;
//   node check_powershell.mjs <grammar folder> <script.ps1> --without-each-brace
//       parses the script once without each of its braces and fails unless
//       every such copy is rejected, so the first check cannot pass vacuously.
//
// The grammar folder holds node_modules as installed by scripts/setup.sh from
// this folder's package-lock.json.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [grammarFolder, scriptPath, mode] = process.argv.slice(2);
if (!grammarFolder || !scriptPath || (mode !== undefined && mode !== '--without-each-brace')) {
    console.error('usage: node check_powershell.mjs <grammar folder> <script.ps1> [--without-each-brace]');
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

// Every ERROR and MISSING node, found by descending only where the tree has one.
function problems(node, found = []) {
    if (node.isError || node.isMissing) {
        const { row, column } = node.startPosition;
        found.push(`${row + 1}:${column + 1}: ${node.isMissing ? `missing "${node.type}"` : 'syntax error'}`);
        return found;
    }
    for (let i = 0; i < node.childCount; i++) {
        const child = node.child(i);
        if (child.hasError) problems(child, found);
    }
    return found;
}

// The braces of the script's syntax (not those inside strings), as offsets into the text.
function braces(node, found = []) {
    if (node.childCount === 0) {
        if (node.type === '{' || node.type === '}') found.push(node.startIndex);
        return found;
    }
    for (let i = 0; i < node.childCount; i++) braces(node.child(i), found);
    return found;
}

const text = readFileSync(scriptPath, 'utf8');
const tree = parser.parse(text);
const found = problems(tree.rootNode);
if (mode === undefined) {
    for (const problem of found) console.error(`${scriptPath}:${problem}`);
    if (found.length > 0 || tree.rootNode.hasError) {
        console.error(`${scriptPath}: does not parse as PowerShell`);
        process.exit(1);
    }
    console.log(`${scriptPath}: parses as PowerShell`);
    process.exit(0);
}

if (found.length > 0) {
    console.error(`${scriptPath}: does not parse as it is, so taking a brace out shows nothing`);
    process.exit(1);
}
// Offsets count UTF-16 units, as the parser's do for a JavaScript string.
const offsets = braces(tree.rootNode);
const accepted = [];
for (const offset of offsets) {
    const broken = parser.parse(text.slice(0, offset) + text.slice(offset + 1));
    if (!broken.rootNode.hasError) {
        const line = text.slice(0, offset).split('\n');
        accepted.push(`${line.length}:${line[line.length - 1].length + 1} "${text[offset]}"`);
    }
    broken.delete();
}
if (offsets.length === 0 || accepted.length > 0) {
    for (const where of accepted) console.error(`${scriptPath}:${where}: accepted without this brace`);
    console.error(`${scriptPath}: ${offsets.length} braces; the parser accepted the script without ${accepted.length} of them`);
    process.exit(1);
}
console.log(`${scriptPath}: rejected without any one of its ${offsets.length} braces`);
