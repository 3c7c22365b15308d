#!/usr/bin/python3
"""Checks the Debian package that scripts/package made: its control fields, its file list,
lintian, that apt can resolve its dependencies, that the unpacked bundle downloads a file with
its own kestro-dl without writing into itself, and that an agent client with a short environment
gets a file through the application that the session bus starts from the package's service file.

    check_package.py PACKAGE SOURCE_DIR BUILD_DIR
"""
import functools
import http.server
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

NAME = 'brisvane-download'
BUNDLE = '/opt/' + NAME
COMMAND_TARGET = BUNDLE + '/Contents/Helpers/kestro-dl'
DESKTOP = '/usr/share/applications/brisvane-download.desktop'
BUS_SERVICE = '/usr/share/dbus-1/services/dev.kestro.Download.service'
ICON = '/usr/share/icons/hicolor/scalable/apps/brisvane-download.svg'
COPYRIGHT = '/usr/share/doc/' + NAME + '/copyright'
# Every path outside the bundle that the package may own.
SYSTEM_PATHS = {'/usr/bin/kestro-dl', DESKTOP, BUS_SERVICE, ICON, COPYRIGHT, '/usr/share/doc/' + NAME + '/changelog.gz',
                '/usr/share/man/man1/kestro-dl.1.gz', '/usr/share/lintian/overrides/' + NAME}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def control_fields(package):
    result = run(['dpkg-deb', '--field', package], check=True)
    fields = {}
    key = None
    for line in result.stdout.splitlines():
        if line.startswith(' ') and key:
            fields[key] += '\n' + line
        else:
            key, _, value = line.partition(':')
            fields[key] = value.strip()
    return fields


def check_control(package, build):
    fields = control_fields(package)
    with open(os.path.join(build, NAME, 'Contents/Info.json'), encoding='utf-8') as info:
        version = json.load(info)['CFBundleShortVersionString']
    arch = run(['dpkg', '--print-architecture'], check=True).stdout.strip()
    check(fields.get('Package') == NAME, f'Package is {fields.get("Package")!r}')
    check(fields.get('Version') == version, f'Version {fields.get("Version")!r}, the bundle says {version}')
    check(fields.get('Architecture') == arch, f'Architecture {fields.get("Architecture")!r}, not {arch}')
    check(os.path.basename(package) == f'{NAME}_{version}_{arch}.deb', f'file name {os.path.basename(package)}')
    check(fields.get('Section') == 'video', f'Section {fields.get("Section")!r}')
    check(bool(fields.get('Maintainer')), 'no Maintainer')
    check('\n' in fields.get('Description', ''), 'the Description has no long text')
    depends = [part.strip() for part in fields.get('Depends', '').split(',')]
    names = {re.split(r'[\s(]', part)[0] for part in depends}
    # The Qt libraries come from dpkg-shlibdeps, the rest from the list of what the bundle starts.
    for needed in ('libqt6core6', 'libqt6widgets6', 'libqt6network6', 'libqt6dbus6', 'libssl3', 'python3',
                   'python3-certifi', 'python3-mutagen', 'python3-pycryptodome', 'python3-brotli',
                   'python3-websockets', 'ffmpeg', 'xdg-utils'):
        check(needed in names, f'Depends lacks {needed}: {fields.get("Depends")}')
    check(any(re.fullmatch(r'python3 \(>= 3\.1[1-9]\)', part) for part in depends),
          f'Depends has no python3 (>= 3.11): {fields.get("Depends")}')
    # No maintainer scripts: removing the package then removes exactly what it installed.
    with tempfile.TemporaryDirectory() as control:
        subprocess.run(['dpkg-deb', '--control', package, control], check=True)
        scripts = sorted(set(os.listdir(control)) & {'preinst', 'postinst', 'prerm', 'postrm', 'config'})
        check(not scripts, f'maintainer scripts: {scripts}')
    print(f'control: {NAME} {version} {arch}\n  Depends: {fields.get("Depends")}')


def check_contents(package):
    listing = run(['dpkg-deb', '--contents', package], check=True).stdout.splitlines()
    entries = {}
    for line in listing:
        # drwxr-xr-x root/root 0 2026-01-01 00:00 ./opt/ [-> target]
        parts = line.split(None, 5)
        check(parts[1] == 'root/root', f'not owned by root: {line}')
        path, _, target = parts[5].partition(' -> ')
        path = path[1:].rstrip('/') or '/'
        entries[path] = (parts[0], target)
    for path in [BUNDLE + '/Contents/Linux/Kestro', BUNDLE + '/Contents/Helpers/kestro-dl',
                 BUNDLE + '/Contents/Helpers/KestroBridge', BUNDLE + '/Contents/Helpers/KestroMCP',
                 BUNDLE + '/Contents/Helpers/yt-dlp', BUNDLE + '/Contents/Info.json', *SYSTEM_PATHS]:
        check(path in entries, f'the package lacks {path}')
    mode, target = entries.get('/usr/bin/kestro-dl', ('', ''))
    check(mode.startswith('l') and target == COMMAND_TARGET, f'/usr/bin/kestro-dl is {mode} -> {target!r}')
    parents = set()
    for path in SYSTEM_PATHS:
        while path != '/':
            path = os.path.dirname(path)
            parents.add(path)
    stray = [p for p in entries if p not in SYSTEM_PATHS and p not in parents
             and p != BUNDLE and not p.startswith(BUNDLE + '/') and p != '/opt']
    check(not stray, f'files outside the bundle: {stray}')
    print(f'contents: {len(entries)} entries')


def check_lintian(package):
    result = run(['lintian', '--fail-on', 'error', '--display-info', package])
    print('lintian:\n' + (result.stdout + result.stderr).strip())
    check(result.returncode == 0, f'lintian failed ({result.returncode})')
    check(not re.search(r'^E: ', result.stdout, re.M), 'lintian reports errors')


def check_apt(package):
    env = dict(os.environ, DEBIAN_FRONTEND='noninteractive')
    result = run(['apt-get', 'install', '--simulate', '--no-install-recommends', os.path.abspath(package)], env=env)
    output = result.stdout + result.stderr
    resolved = re.search(rf'^Inst {re.escape(NAME)} ', output, re.M) \
        or re.search(rf'^{re.escape(NAME)} is already the newest version', output, re.M)
    print('apt-get install --simulate: ' + ('resolved' if resolved else 'NOT resolved'))
    print('\n'.join(line for line in output.splitlines() if line.startswith(('Inst ', 'E: ', 'W: '))))
    check(result.returncode == 0 and resolved, 'apt cannot install the package:\n' + output)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def tree_state(folder):
    state = {}
    for parent, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(parent, name)
            info = os.lstat(path)
            state[path] = (info.st_mode, info.st_size, info.st_mtime_ns)
    return state


def check_unpacked(package, source, build):
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, 'root')
        subprocess.run(['dpkg', '-x', package, root], check=True)
        bundle = root + BUNDLE

        trees = [os.path.realpath(build), os.path.realpath(source)]
        for parent, dirs, files in os.walk(root):
            for name in dirs + files:
                path = os.path.join(parent, name)
                if os.path.islink(path):
                    target = os.path.realpath(path)
                    check(not any(target == t or target.startswith(t + os.sep) for t in trees),
                          f'{path} points into the build or source tree')

        with open(root + DESKTOP, encoding='utf-8') as entry:
            lines = entry.read().splitlines()
        check(f'Exec={BUNDLE}/Contents/Linux/Kestro %u' in lines, f'desktop entry Exec: {lines}')
        check('MimeType=x-scheme-handler/kestro;' in lines, f'desktop entry MimeType: {lines}')
        with open(root + BUS_SERVICE, encoding='utf-8') as service:
            lines = service.read().splitlines()
        check(lines == ['[D-BUS Service]', 'Name=dev.kestro.Download',
                        f'Exec={BUNDLE}/Contents/Linux/Kestro --bus-activated'], f'bus service file: {lines}')
        validate = run(['desktop-file-validate', root + DESKTOP]) if os.path.exists('/usr/bin/desktop-file-validate') else None
        if validate is not None:
            check(validate.returncode == 0, 'desktop-file-validate: ' + validate.stdout + validate.stderr)

        media = os.path.join(work, 'media')
        os.mkdir(media)
        subprocess.run(['ffmpeg', '-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i',
                        'testsrc=duration=1:size=160x120:rate=10', '-c:v', 'libx264', '-preset', 'ultrafast',
                        '-pix_fmt', 'yuv420p', os.path.join(media, 'sample.mp4')], check=True)
        server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(QuietHandler, directory=media))
        threading.Thread(target=server.serve_forever, daemon=True).start()

        # Started through a link, as /usr/bin/kestro-dl starts it.
        bin_dir = os.path.join(work, 'bin')
        os.mkdir(bin_dir)
        os.symlink(root + COMMAND_TARGET, os.path.join(bin_dir, 'kestro-dl'))
        home = os.path.join(work, 'home')
        out = os.path.join(work, 'out')
        env = {'HOME': home, 'XDG_CONFIG_HOME': os.path.join(home, '.config'),
               'XDG_DATA_HOME': os.path.join(home, '.local/share'), 'XDG_CACHE_HOME': os.path.join(home, '.cache'),
               'XDG_RUNTIME_DIR': work, 'TMPDIR': work, 'PATH': '/usr/bin:/bin', 'LANG': 'C.UTF-8',
               'QT_QPA_PLATFORM': 'offscreen'}
        before = tree_state(root)
        url = 'http://127.0.0.1:%d/sample.mp4' % server.server_address[1]
        result = run([os.path.join(bin_dir, 'kestro-dl'), '--dir', out, url], env=env, timeout=600, cwd=work)
        if not check(result.returncode == 0, f'kestro-dl exited {result.returncode}:\n{result.stdout}{result.stderr}'):
            return
        finished = os.path.join(out, 'sample.mp4')
        probe = run(['ffprobe', '-v', 'error', '-show_entries', 'stream=codec_type', '-of', 'csv=p=0', finished])
        check(probe.returncode == 0 and probe.stdout.split() == ['video'],
              f'the downloaded file is not the served video: {probe.stdout}{probe.stderr}')
        history_file = os.path.join(home, '.local/share/Kestro/history.json')
        try:
            with open(history_file, encoding='utf-8') as history:
                entries = json.load(history)
        except (OSError, ValueError) as error:
            entries = [f'unreadable: {error}']
        entry = entries[0] if isinstance(entries, list) and len(entries) == 1 else None
        check(isinstance(entry, dict) and entry.get('url') == url
              and os.path.realpath(str(entry.get('filePath'))) == os.path.realpath(finished),
              f'history: {entries}')
        # A bundle that writes into itself would leave files that removing the package keeps.
        after = tree_state(root)
        added = sorted(set(after) - set(before))
        changed = sorted(p for p in before if p in after and after[p] != before[p] and not os.path.isdir(p))
        check(not added and not changed, f'the run wrote into the package tree: {added + changed}')
        print(f'unpacked: kestro-dl downloaded {os.path.getsize(finished)} bytes and wrote one history entry')
        check_agent_through_bus(root, os.path.join(work, 'agent'), url)
        server.shutdown()


def check_agent_through_bus(root, work, url):
    """The application closed, a session bus running, an agent client that passes only the MCP
    SDK's default environment (no display, no bus address): KestroMCP's download_url call has the
    bus start the application from the package's service file, and the file arrives."""
    daemon_program = '/usr/bin/dbus-daemon'
    if not check(os.access(daemon_program, os.X_OK), 'dbus-daemon is missing: run scripts/bootstrap'):
        return
    home = os.path.join(work, 'home')
    run_user = os.path.join(work, 'run-user')
    runtime = os.path.join(run_user, str(os.getuid()))
    services = os.path.join(work, 'services')
    for folder in (home, runtime, services):
        os.makedirs(folder, mode=0o700)
    # The package's service file names the bundle under /opt; here it is unpacked elsewhere.
    with open(root + BUS_SERVICE, encoding='utf-8') as service:
        text = service.read()
    with open(os.path.join(services, os.path.basename(BUS_SERVICE)), 'w', encoding='utf-8') as copy:
        copy.write(text.replace('Exec=' + BUNDLE + '/', 'Exec=' + root + BUNDLE + '/'))
    config = os.path.join(work, 'session.conf')
    with open(config, 'w', encoding='utf-8') as f:
        f.write('<busconfig><type>session</type><listen>unix:path=%s/bus</listen><servicedir>%s</servicedir>'
                '<auth>EXTERNAL</auth><policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>' % (runtime, services))
    # The session's environment, which the bus hands to what it starts; KESTRO_RUN_USER_DIR stands
    # in for /run/user, which this machine may lack.
    session = {'HOME': home, 'PATH': '/usr/bin:/bin', 'LANG': 'C.UTF-8', 'QT_QPA_PLATFORM': 'offscreen',
               'KESTRO_RUN_USER_DIR': run_user}
    daemon = subprocess.Popen([daemon_program, '--config-file=' + config, '--nofork', '--print-address'],
                              env=session, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    mcp = None
    try:
        address = daemon.stdout.readline().strip()
        if not check(address.startswith('unix:path='), f'the private session bus did not start: {address!r}'):
            return
        # What the MCP SDK passes when a configuration names no environment.
        client = {name: os.environ.get(name, '') for name in ('LOGNAME', 'SHELL', 'TERM', 'USER')}
        client.update(HOME=home, PATH='/usr/bin:/bin', KESTRO_RUN_USER_DIR=run_user)
        mcp = subprocess.Popen([root + BUNDLE + '/Contents/Helpers/KestroMCP'], env=client, cwd=work,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        call = {'jsonrpc': '2.0', 'id': 1, 'method': 'tools/call',
                'params': {'name': 'download_url', 'arguments': {'url': url}}}
        mcp.stdin.write(json.dumps(call) + '\n')
        mcp.stdin.flush()
        answer = {}
        timer = threading.Timer(180, mcp.kill)
        timer.start()
        try:
            line = mcp.stdout.readline()
            answer = json.loads(line) if line else {}
        except ValueError:
            pass
        finally:
            timer.cancel()
        result = answer.get('result', {})
        if not check(isinstance(result, dict) and result and not result.get('isError'),
                     f'the agent call through the bus failed: {answer}'):
            return
        finished = os.path.join(home, 'Downloads', 'Kestro', 'sample.mp4')
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline and not os.path.exists(finished):
            time.sleep(0.2)
        if check(os.path.exists(finished), f'the application the bus started did not download {finished}'):
            print(f'agent through the bus: the package\'s service file started the application, '
                  f'which downloaded {os.path.getsize(finished)} bytes')
    finally:
        if mcp is not None:
            mcp.stdin.close()
            mcp.wait(timeout=60)
        # The application the bus started ends with its bus.
        program = root + BUNDLE + '/Contents/Linux/Kestro'
        for pid in filter(str.isdigit, os.listdir('/proc')):
            try:
                with open(f'/proc/{pid}/cmdline', 'rb') as cmdline:
                    if cmdline.read().split(b'\0')[0].decode(errors='replace') == program:
                        os.kill(int(pid), signal.SIGTERM)
            except OSError:
                pass
        daemon.terminate()
        daemon.wait(timeout=30)


def main(package, source, build):
    check_control(package, build)
    check_contents(package)
    check_lintian(package)
    check_apt(package)
    check_unpacked(package, source, build)
    if failures:
        print('\nFAILED:\n' + '\n'.join('- ' + f for f in failures))
        return 1
    print('package: all checks passed')
    return 0


if __name__ == '__main__':
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
