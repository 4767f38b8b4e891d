// Validates glTF files with the Khronos glTF validator installed beside this
// script (by ./install). For each file one line "FILE: E errors, W warnings"
// and then each error or warning; exits 1 when any file has an error, 2 when
// the validator is missing or a file cannot be read.
'use strict';
const fs = require('fs');
const path = require('path');

let validator;
try {
    validator = require(path.join(__dirname, 'node_modules', 'gltf-validator'));
} catch (error) {
    console.error(`gltf-validator is not installed: run ${path.join(__dirname, 'install')}`);
    process.exit(2);
}

async function main(files) {
    let failed = false;
    for (const file of files) {
        const bytes = new Uint8Array(fs.readFileSync(file));
        const report = await validator.validateBytes(bytes, {
            uri: path.basename(file),
            maxIssues: 20,
            writeTimestamp: false,
        });
        const issues = report.issues;
        console.log(`${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings`);
        for (const message of issues.messages)
            if (message.severity <= 1)
                console.log(`  ${message.code} at ${message.pointer}: ${message.message}`);
        failed = failed || issues.numErrors > 0;
    }
    return failed ? 1 : 0;
}

main(process.argv.slice(2)).then(
    (status) => process.exit(status),
    (error) => {
        console.error(String(error));
        process.exit(2);
    });
