// Shared by the two editor pages: the channel to the application and Monaco's loader.
// The application drives the page by calling its global functions; the page answers with
// messages "monacoReady" and "monacoSave", "monacoDirty" ("true" while the editable text
// differs from what the application last gave or saved, "false" again after) and, on the diff
// page, "monacoDiffDrawn" once a diff given to it is on screen.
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

    let trackedModel = null;
    let savedVersion = 0;
    let lastDirty = false;
    let subscription = null;

    function reportDirty() {
        const dirty = trackedModel !== null && trackedModel.getAlternativeVersionId() !== savedVersion;
        if (dirty !== lastDirty) {
            lastDirty = dirty;
            window.zelvioPost("monacoDirty", dirty ? "true" : "false");
        }
    }

    // The editable model the application gave, as it gave it.
    window.zelvioTrackEdits = function (model) {
        if (subscription)
            subscription.dispose();
        trackedModel = model;
        savedVersion = model.getAlternativeVersionId();
        subscription = model.onDidChangeContent(reportDirty);
        reportDirty();
    };

    // The application wrote `text`: the edit is saved if nothing was typed since.
    window.markSaved = function (text) {
        if (trackedModel && trackedModel.getValue() === text) {
            savedVersion = trackedModel.getAlternativeVersionId();
            reportDirty();
        }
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
