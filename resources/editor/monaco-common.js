// Shared by the two editor pages: the channel to the application and Monaco's loader.
// The application drives the page by calling its global functions; the page answers with
// two messages, "monacoReady" and "monacoSave".
(function () {
    let host = null;
    let editorLoaded = false;
    let readySent = false;

    function announceReady() {
        if (host && editorLoaded && !readySent) {
            readySent = true;
            host.postMessage("monacoReady", "");
        }
    }

    window.zelvioPost = function (name, body) {
        if (host)
            host.postMessage(name, body);
    };

    window.zelvioEditorLoaded = function () {
        editorLoaded = true;
        readySent = false;
        announceReady();
    };

    // Monaco computes diffs in a worker when it can and on the page otherwise; pages loaded
    // from files cannot start workers, so it is told to use the page straight away.
    window.MonacoEnvironment = { getWorker: function () { throw new Error("no workers"); } };

    new QWebChannel(qt.webChannelTransport, function (channel) {
        host = channel.objects.host;
        announceReady();
    });

    require.config({ paths: { vs: "vs" } });
})();
