// The main window: a multiple-document frame with one analysis window per opened movie.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 5
#error "app/mainform.h is an app header, above this layer: return the outcome to the caller instead"
#endif

#include <QMainWindow>
#include <QPointer>

class QMdiArea;
class QMdiSubWindow;
class QAction;
class TMDIChild;
class XlsWorkbook;

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    TMainForm();

    void Open1Click();
    // Loads a movie into a new analysis window; Interactive is false for the folder run.
    void OpenMovie(const QString& FileName, bool Interactive);

    // The worksheet of a result file, named SheetName, added to wb; leaves ResultTable and
    // ResultRow set. False with *error (nothing added) when the file or the name is refused.
    bool SingleXlsPage(XlsWorkbook& wb, const QString& FileName, QString* error);

    QList<TMDIChild*> Children() const;
    TMDIChild* ChildByHandle(int32_t handle) const;
    TMDIChild* ActiveChild() const;
    QMdiArea* MdiArea() const { return mdi_; }

    QAction* Open1;

private:
    void SubWindowActivated(QMdiSubWindow* w);

    QMdiArea* mdi_;
    QPointer<TMDIChild> active_;
};

extern TMainForm* MainForm;
