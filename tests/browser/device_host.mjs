// Starts kvr-webhost with the extension and the device libraries of a build, on a free
// loopback port, with its own registry, parameter table and store in a fresh directory.

import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, copyFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const buildDir = process.env.KVR_BUILD_DIR;
export const sourceDir = process.env.KVR_SOURCE_DIR;
if (!buildDir || !sourceDir) {
  throw new Error('KVR_BUILD_DIR and KVR_SOURCE_DIR must name the build and the source tree');
}
const host = join(buildDir, 'bin', 'kvr-webhost');
const lib = join(buildDir, 'lib');
const StartTimeoutMs = 30000;

function registryText({ routes = {}, name }) {
  const lines = [
    'Windows Registry Editor Version 5.00',
    '',
    '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR]',
    `"HuxCommunicationEnabled"=dword:0000000${Object.keys(routes).length > 0 ? 1 : 0}`,
    '',
    '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Device]',
    '"ParameterTable"="device_parameters.txt"',
    '"ParameterStore"="device_parameters.store"',
    ...(name ? [`"DeviceName"="${name}"`] : []),
    '',
    '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Trelvon\\KVR\\Routes]',
    ...Object.entries(routes).map(([netId, url]) => `"${netId}"="${url}"`),
    '',
  ];
  return lines.join('\n');
}

// options: routes {netId: url}, tls (self-signed certificate), user and password (Basic
// authentication as a user of role write), or users [{name, password, role, objects}], audit (an audit
// log in the device's directory), table (text of the parameter table; the shipped one
// otherwise), name (the device's name, 1000:01).
export async function startDevice(options = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'kvr-console-'));
  const tablePath = join(dir, 'device_parameters.txt');
  if (options.table) {
    writeFileSync(tablePath, options.table);
  } else {
    copyFileSync(join(sourceDir, 'devices', 'kvrapi', 'device_parameters.txt'), tablePath);
  }
  writeFileSync(join(dir, 'registry.reg'), registryText(options));
  const args = [
    '--listen', '127.0.0.1:0',
    '--extension', `/KVRWebService.dll=${join(lib, 'libKVRWebService.so')}`,
    '--library-path', lib,
    '--registry-file', join(dir, 'registry.reg'),
    '--document-root', join(sourceDir, 'web'),
  ];
  if (options.tls) {
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1',
      '-subj', '/CN=127.0.0.1', '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem')],
    { stdio: 'ignore' });
    args.push('--tls-cert', join(dir, 'cert.pem'), '--tls-key', join(dir, 'key.pem'));
  }
  const users = options.users ?? (options.user ? [{ name: options.user, password: options.password, role: 'write' }] : []);
  for (const user of users) {
    execFileSync(host, ['passwd', '--role', user.role, ...(user.objects ? ['--objects', user.objects] : []),
      join(dir, 'passwords'), user.name],
      { input: `${user.password}\n`, stdio: ['pipe', 'ignore', 'ignore'] });
  }
  if (users.length > 0) {
    args.push('--password-file', join(dir, 'passwords'));
  }
  if (options.audit) {
    args.push('--audit-log', join(dir, 'audit.log'));
  }
  const child = spawn(host, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the host did not start:\n${output}`)), StartTimeoutMs);
    const watch = (chunk) => {
      output += chunk;
      const match = /listening on (https?:\/\/[0-9.]+:\d+)/.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    };
    child.stdout.on('data', watch);
    child.stderr.on('data', watch);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the host exited with ${code}:\n${output}`));
    });
  });
  child.removeAllListeners('exit');
  return {
    url,
    dir,
    output: () => output,
    async stop() {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
