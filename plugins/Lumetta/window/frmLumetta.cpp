/*
 * Builds the viewer window that shows two pictures and, between them, their difference, and
 * handles its menus, mouse, keys and dropped files. Panes are indexed by tag throughout: 0 is the
 * difference, 1 the left and 2 the right. Reload reads both sides into comparison_, then Recompare
 * computes the difference and the verdict, and Relayout and ApplyZoom place and size the panes.
 * The pictures on screen are only views of bitmaps held by comparison_, so they must be dropped
 * before it changes and fetched again afterwards. Most commands change the stored settings first
 * and then run the part of this chain that depends on them.
 */
#include "frmLumetta.h"

#include "lmSettings.h"
#include "plugWindowUtils.h"
#include "zvExceptions.h"
#include "zvPluginBase.h"
#include "zvProcess.h"
#include "zvWindowMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <filesystem>

namespace {

constexpr const char* Caption = "Lumetta";
constexpr const char* Section = "\\Plugins\\Lumetta";
// Relayout and ApplyZoom both count on these two widths, one to find the room in a box and the
// other to find the window size for a picture. The constructor builds the panes with them.
constexpr int BorderWidth = 4;
constexpr int BoxFrame = 2;
// Must stay in rising order, since ZoomClick takes the first larger entry or the last smaller one.
constexpr int ZoomList[] = {1, 10, 25, 50, 75, 100, 150, 200, 300, 400, 500};
// The largest size the window may take.
constexpr int MaxWindowSide = 30000;

// The entries are parted by two semicolons, as QFileDialog expects, and the first is the one
// preselected. The list only filters what the dialog shows; whether a file can be read is settled
// when it is loaded.
const char* const OpenFilter =
    "All Image Formats (*.jfif *.jpg *.jpe *.jpeg *.bmp *.rle *.dib *.png *.ico *.tif *.tiff *.fax *.bw *.rgb "
    "*.rgba *.sgi *.cel *.pic *.tga *.vst *.icb *.vda *.win *.pcx *.pcc *.scr *.pcd *.ppm *.pgm *.pbm *.cut *.pal "
    "*.rla *.rpf *.psd *.pdd *.psp *.wmf *.emf);;"
    "JPEG images (*.jpg *.jpe *.jpeg *.jfif);;"
    "Windows and OS/2 bitmap images (*.bmp *.rle *.dib);;"
    "Portable network graphic images (*.png);;"
    "Icons (*.ico);;"
    "TIFF images (*.tif *.tiff);;"
    "GFI fax images (*.fax);;"
    "SGI images (*.bw *.rgb *.rgba *.sgi);;"
    "Autodesk images files (*.cel *.pic);;"
    "Truevision images (*.tga *.vst *.icb *.vda *.win);;"
    "ZSoft Paintbrush images (*.pcx *.pcc);;"
    "Word 5.x screen capture files (*.scr);;"
    "Kodak Photo-CD images (*.pcd);;"
    "Portable pixel/gray map images (*.ppm *.pgm *.pbm);;"
    "Dr. Halo images (*.cut *.pal);;"
    "SGI Wavefront images (*.rla *.rpf);;"
    "Photoshop images (*.psd *.pdd);;"
    "Paintshop Pro images (*.psp);;"
    "Metafiles (*.wmf *.emf);;"
    "All files (*)";

// A size of -1 stands for a file nothing is known about. CheckFiles starts from the same record,
// so a file that still cannot be described does not count as changed.
TPluginFileInfoRec NoFileInfo() {
    TPluginFileInfoRec info{};
    info.Version = ZV_PLUGIN_VERSION_2_4;
    info.Size = sizeof info;
    info.FileSize = -1;
    return info;
}

QImage ImageOf(const TLMBitmap& bitmap) {
    // A null image is what the painting, zoom and copy code test for to pass over a pane.
    if (bitmap.Empty()) return {};
    // A view of the bitmap's rows: refreshed whenever the bitmap changes.
    return QImage(bitmap.Pixels.data(), bitmap.Width, bitmap.Height, bitmap.Stride, QImage::Format_BGR888);
}

// Red is in the low byte: 0x0000FF is pure red and 0xFF0000 pure blue.
QColor Rgb(uint32_t rgb) {
    return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

} // namespace

void TPictureBox::paintEvent(QPaintEvent* event) {
    if (Picture.isNull() || width() <= 0 || height() <= 0) return;
    QPainter painter(this);
    // Only the exposed part is scaled: a large picture stays quick to draw.
    const QRectF exposed = event->rect();
    // Picture pixels for each widget pixel. A picture 1000 wide on a widget 500 wide gives 2, so
    // an exposed strip from 100 to 150 is drawn from 200 to 300.
    const double sx = double(Picture.width()) / width(), sy = double(Picture.height()) / height();
    const QRectF source(exposed.x() * sx, exposed.y() * sy, exposed.width() * sx, exposed.height() * sy);
    painter.drawImage(exposed, Picture, source);
}

namespace {

// The two file names above the panes.
class THeader final : public QWidget {
public:
    explicit THeader(TLumettaForm* form) : QWidget(form), form_(form) { setFixedHeight(22); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Names and focused side are read from the form at each painting, so a change of either
        // needs no more than Header->update().
        DrawSideHeaders(painter, rect(), 0, width(), form_->FocusedSide, form_->LeftName, form_->RightName);
    }

private:
    TLumettaForm* form_;
};

// Lays the three panes out by the form's Relayout.
class TMainPanel final : public QWidget {
public:
    // The panes are placed by hand, not by a Qt layout, so the callback has to run at each change
    // of size.
    TMainPanel(QWidget* parent, std::function<void()> relayout) : QWidget(parent), relayout_(std::move(relayout)) {}

protected:
    void resizeEvent(QResizeEvent*) override { relayout_(); }

private:
    std::function<void()> relayout_;
};

} // namespace

// Offset of the right picture against the left, in picture pixels whatever the zoom; a positive x
// moves it to the right.
QPoint TLumettaForm::Offset() {
    return {ViewerOffset().X, ViewerOffset().Y};
}

void TLumettaForm::SetOffset(const QPoint& offset) {
    ViewerOffset() = {offset.x(), offset.y()};
}

// The order matters at the end: FocusBox and ApplySettings reach into Box, Border and Header, so
// they run once all panes exist. Both file names are still empty then, so ApplySettings only sets
// the colours and compares nothing.
TLumettaForm::TLumettaForm() {
    setWindowTitle(Caption);
    resize(557, 432);
    setMinimumSize(300, 300);
    setMaximumSize(MaxWindowSide, MaxWindowSide);
    for (auto& info : fileInfo_)
        info = NoFileInfo();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* menu = new QMenuBar(this);
    layout->setMenuBar(menu);
    // Wraps a command so that it runs inside Guarded. Recompare passes exceptions on, and Qt does
    // not support them leaving a slot.
    auto guarded = [this](auto fn) { return [this, fn] { Guarded([fn] { fn(); }); }; };

    QMenu* file = menu->addMenu("&File");
    file->addAction("&Open", this, guarded([this] { OpenFile(); }));
    QAction* reload = file->addAction("&Reload Files", QKeySequence(Qt::Key_F5), this, guarded([this] { Reload(); }));
    reload->setIconText("Reload");
    file->addSeparator();
    file->addAction("E&xit", QKeySequence(Qt::Key_Escape), this, [this] { close(); });
    QMenu* edit = menu->addMenu("&Edit");
    CopyItem = edit->addAction("&Copy", QKeySequence("Ctrl+C"), this, guarded([this] { Copy(); }));
    // Reload enables it as soon as either side has a name.
    CopyItem->setEnabled(false);
    QMenu* search = menu->addMenu("&Search");
    // The last argument gives the direction, 1 for the next file and 2 for the previous. The host
    // may leave the function out, hence the test.
    NextFileItem = search->addAction("Go To Next Different File", QKeySequence("Ctrl+M"), this, [this] {
        if (Host().NextDifferentFile) Host().NextDifferentFile(static_cast<QWidget*>(this), 1);
    });
    PrevFileItem = search->addAction("Go To Previous Different File", this, [this] {
        if (Host().NextDifferentFile) Host().NextDifferentFile(static_cast<QWidget*>(this), 2);
    });

    QMenu* view = menu->addMenu("&View");
    auto* styles = new QActionGroup(this);
    const char* styleItems[] = {"&Hide Differences Panel", "&Tolerance Mode", "&Mismatch Range Mode",
                                "&Binary Operation Mode"};
    const char* styleButtons[] = {"Hide Diff", "Tolerance", "Range", "Binary"};
    // The index is the CompareStyle value itself, so the texts above must keep the order hide,
    // tolerance, range, binary.
    for (int k = 0; k < 4; ++k) {
        StyleItems[k] = view->addAction(styleItems[k], this, guarded([this, k] { SetCompareStyle(k); }));
        StyleItems[k]->setIconText(styleButtons[k]);
        StyleItems[k]->setCheckable(true);
        // A QActionGroup is exclusive by default: checking one style clears the others.
        styles->addAction(StyleItems[k]);
    }
    view->addSeparator();
    SimilarAsExactItem = view->addAction("&Ignore Unimportant Differences", this, guarded([this] { ToggleSimilarAsExact(); }));
    SimilarAsExactItem->setIconText("Ignore Unimportant");
    SimilarAsExactItem->setCheckable(true);
    StretchItem = view->addAction("&Stretch to Match", this, guarded([this] { ToggleStretch(); }));
    StretchItem->setIconText("Stretch");
    StretchItem->setCheckable(true);
    ResetOffsetItem = view->addAction("&Reset Differences Offset", this, guarded([this] { ResetOffset(); }));
    ResetOffsetItem->setEnabled(false);
    view->addSeparator();
    auto* layouts = new QActionGroup(this);
    SideBySideItem = view->addAction("Side-by-side &Layout", this, guarded([this] { SetSideBySide(true); }));
    SideBySideItem->setIconText("Normal");
    OverUnderItem = view->addAction("&Over-under Layout", this, guarded([this] { SetSideBySide(false); }));
    OverUnderItem->setIconText("Stacked");
    for (QAction* a : {SideBySideItem, OverUnderItem}) {
        a->setCheckable(true);
        layouts->addAction(a);
    }
    // A starting state only; showEvent sets the check marks from the stored settings.
    SideBySideItem->setChecked(true);
    view->addSeparator();
    AutoSizeItem = view->addAction("&AutoSize Window", this, guarded([this] { AutoModeClick(1); }));
    AutoSizeItem->setIconText("AutoSize");
    AutoSizeItem->setCheckable(true);
    QMenu* zoom = view->addMenu("&Zoom");
    QAction* zoomIn = zoom->addAction("Zoom &In", this, guarded([this] { ZoomClick(1); }));
    zoomIn->setIconText("Zoom In");
    QAction* zoomOut = zoom->addAction("Zoom &Out", this, guarded([this] { ZoomClick(-1); }));
    zoomOut->setIconText("Zoom Out");
    AutoZoomItem = zoom->addAction("&AutoZoom", this, guarded([this] { AutoModeClick(2); }));
    AutoZoomItem->setCheckable(true);
    QMenu* toolbars = view->addMenu("&Toolbars");

    QMenu* tools = menu->addMenu("&Tools");
    QAction* options = tools->addAction("&Options...", this, [] {
        if (Host().ShowOptions) Host().ShowOptions(PluginModuleHandle());
    });
    windowMenu_ = new TViewerWindowMenu(this, menu, {"Tile Viewers &Horizontally", "Tile Viewers &Vertically",
                                                     "&Cascade Viewers", "&Next Window", "&Previous Window"});
    WindowMenu = windowMenu_->Menu;
    QMenu* help = menu->addMenu("&Help");
    help->addAction("Contents and Index", this, guarded([this] { ShowHelp(); }));
    help->addAction("&About Lumetta", this, [this] { ShowAboutBox(this); });

    // The dock: the comparison bar over the view bar, so neither hides its buttons.
    auto* dock = new QVBoxLayout;
    dock->setSpacing(0);
    FilterBar = new QToolBar("Comparison", this);
    for (QAction* a : StyleItems)
        FilterBar->addAction(a);
    FilterBar->addSeparator();
    FilterBar->addWidget(new QLabel("Tolerance: ", FilterBar));
    ToleranceEdit = new QSpinBox(FilterBar);
    ToleranceEdit->setObjectName("ToleranceEdit");
    ToleranceEdit->setRange(0, 255);
    ToleranceEdit->setEnabled(false);
    FilterBar->addWidget(ToleranceEdit);
    FilterBar->addAction(SimilarAsExactItem);
    FilterBar->addAction(StretchItem);
    // This fires for setValue as well as for typing, which is why showEvent blocks the signals. An
    // edit the user has just cleared is passed over, so it does not start a comparison.
    connect(ToleranceEdit, &QSpinBox::valueChanged, this, [this](int value) {
        if (!ToleranceEdit->text().isEmpty()) Guarded([this, value] { SetTolerance(value); });
    });
    ViewBar = new QToolBar("View", this);
    ZoomEdit = new QComboBox(ViewBar);
    ZoomEdit->setObjectName("ZoomEdit");
    ZoomEdit->setEditable(true);
    ZoomEdit->setMaxVisibleItems(30);
    // A typed factor such as 37% applies without joining the list, which keeps the entries of
    // ZoomList.
    ZoomEdit->setInsertPolicy(QComboBox::NoInsert);
    for (int z : ZoomList)
        ZoomEdit->addItem(QString("%1%").arg(z), z);
    ZoomEdit->setEditText("100%");
    // The key presses go to the line edit inside the combo box, so eventFilter has to watch that
    // and not the box.
    ZoomEdit->lineEdit()->installEventFilter(this);
    // The signal comes only from a choice by the user, so the setEditText in UpdateTexts does not
    // loop back here.
    connect(ZoomEdit, &QComboBox::activated, this, [this] { Guarded([this] { ZoomEditExit(); }); });
    ViewBar->addWidget(ZoomEdit);
    for (QAction* a : {zoomIn, zoomOut, AutoZoomItem, AutoSizeItem, SideBySideItem, OverUnderItem, reload, options})
        ViewBar->addAction(a);
    options->setIconText("Options");
    dock->addWidget(FilterBar);
    dock->addWidget(ViewBar);
    layout->addLayout(dock);
    for (QToolBar* bar : {FilterBar, ViewBar}) {
        QAction* shown = toolbars->addAction(bar->windowTitle());
        shown->setCheckable(true);
        shown->setChecked(true);
        connect(shown, &QAction::toggled, bar, &QWidget::setVisible);
    }

    Header = new THeader(this);
    Header->setObjectName("Header");
    Header->installEventFilter(this);
    layout->addWidget(Header);

    FunctionsPopup = new QMenu(this);
    openWithItem_ = FunctionsPopup->addAction("Open With Associated App", this, guarded([this] { OpenWithAssociatedApp(); }));
    openWithSeparator_ = FunctionsPopup->addSeparator();
    FunctionsPopup->addAction(CopyItem);
    // The difference has no file of its own to open, so its popup offers only Copy.
    connect(FunctionsPopup, &QMenu::aboutToShow, this, [this] {
        openWithItem_->setVisible(focusedBox_ != 0);
        openWithSeparator_->setVisible(focusedBox_ != 0);
    });

    MainPanel = new TMainPanel(this, [this] { Guarded([this] { Relayout(); }); });
    // Qt's tab order follows creation, so making the panes as 1, 0, 2 lets Tab go left,
    // difference, right.
    for (int tag : {1, 0, 2}) {
        auto* border = new QFrame(MainPanel);
        // The margins below leave a rim of this widget bare around the box; filled with the window
        // colour it becomes the focus frame that FocusBox paints.
        border->setAutoFillBackground(true);
        auto* inner = new QVBoxLayout(border);
        inner->setContentsMargins(BorderWidth, BorderWidth, BorderWidth, BorderWidth);
        inner->setSpacing(0);
        auto* box = new QScrollArea(border);
        box->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        box->setLineWidth(BoxFrame);
        box->setFocusPolicy(Qt::StrongFocus);
        // ApplyZoom fixes the size of the image widget; a resizable one would be stretched to the
        // box and the zoom lost.
        box->setWidgetResizable(false);
        box->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Reload switches this to a custom menu once the pane has a file.
        box->setContextMenuPolicy(Qt::NoContextMenu);
        auto* image = new TPictureBox(box);
        image->resize(0, 0);
        box->setWidget(image);
        // Three widgets are watched for each pane: focus and keys arrive at the box, the mouse at
        // the viewport or at the image on it.
        box->installEventFilter(this);
        box->viewport()->installEventFilter(this);
        image->installEventFilter(this);
        connect(box, &QWidget::customContextMenuRequested, this,
                [this, box](const QPoint& at) { FunctionsPopup->exec(box->mapToGlobal(at)); });
        for (QScrollBar* bar : {box->horizontalScrollBar(), box->verticalScrollBar()})
            connect(bar, &QScrollBar::valueChanged, this, [this, tag] { BoxScrolled(tag); });
        auto* info = new QLabel(border);
        // The height is fixed because Relayout and ApplyZoom subtract or add it when they work out
        // the room for a picture.
        info->setFixedHeight(info->fontMetrics().height() + 4);
        inner->addWidget(box, 1);
        inner->addWidget(info);
        border->setObjectName(QString("Border%1").arg(tag));
        box->setObjectName(QString("ScrollBox%1").arg(tag));
        image->setObjectName(QString("Image%1").arg(tag));
        info->setObjectName(QString("Info%1").arg(tag));
        Border[tag] = border;
        Box[tag] = box;
        Image[tag] = image;
        Info[tag] = info;
    }
    Info[0]->setToolTip("Set Offset (0,0)");
    // A label has no click signal, so the filter turns a mouse release on it into ResetOffset.
    Info[0]->installEventFilter(this);
    layout->addWidget(MainPanel, 1);
    auto* status = new QStatusBar(this);
    StatusText = new QLabel(status);
    StatusText->setObjectName("StatusText");
    status->addWidget(StatusText, 1);
    layout->addWidget(status);

    // Comes after the default size and limits set at the top, so a stored position and size
    // replace the default.
    RestoreViewerWindow(PluginSettingsServices(), Section, *this);
    SetSystemButtonFace(QColorToColor(QApplication::palette().color(QPalette::Button)));
    FocusBox(1);
    ApplySettings();
}

// Members are destroyed before the QWidget base deletes its child widgets, so without this the
// image widgets would outlive the pixels they point to.
TLumettaForm::~TLumettaForm() {
    // The views of the bitmaps go before the bitmaps.
    for (TPictureBox* image : Image)
        image->Picture = QImage();
}

const QImage& TLumettaForm::Picture(int tag) const {
    return Image[tag]->Picture;
}

// ---- Life -------------------------------------------------------------------------

void TLumettaForm::showEvent(QShowEvent* event) {
    // Settings are read before the controls are set from them. Checking an action in code does not
    // send triggered, so none of the setChecked calls below runs a command.
    LoadViewerSettings(PluginSettingsServices());
    const TLumettaSettings s = LumettaSettings();
    StyleItems[s.CompareStyle]->setChecked(true);
    SimilarAsExactItem->setChecked(s.SimilarAsExact);
    {
        // Without the blocker, setValue would run SetTolerance and with it a needless comparison.
        const QSignalBlocker quiet(ToleranceEdit);
        ToleranceEdit->setValue(s.Tolerance);
    }
    StretchItem->setChecked(s.AutoStretch);
    AutoSizeItem->setChecked(s.AutoMode == 1);
    AutoZoomItem->setChecked(s.AutoMode == 2);
    (s.SideBySide ? SideBySideItem : OverUnderItem)->setChecked(true);
    UpdateControls();
    UpdateTexts();
    // Resizes that come with showing the window are not the user's. While this is set, resizeEvent
    // leaves AutoSize on; ApplyZoom clears it after its own sizing.
    sizing_ = true;
    setAcceptDrops(true);
    UpdateWindowMenu();
    TViewerForm::showEvent(event);
    // Runs last, because the panel has its real size only when the window is laid out.
    Relayout();
}

// Lets the window close in any case. The cursor is restored after the catch, so both ways reach
// it.
bool TLumettaForm::CanClose() {
    setAcceptDrops(false);
    PushCursor(Qt::WaitCursor);
    try {
        SaveViewerSettings(PluginSettingsServices());
        SaveViewerWindow(PluginSettingsServices(), Section, *this);
    } catch (...) {
        // Settings that cannot be written do not keep the window open.
    }
    PopCursor();
    return true;
}

void TLumettaForm::UpdateWindowMenu() {
    const bool lists = windowMenu_->UpdateVisibility();
    NextFileItem->setEnabled(lists);
    PrevFileItem->setEnabled(lists);
}

void TLumettaForm::ApplySettings() {
    // The stored colour may need resolving before use, so it goes through ResolveColour and only
    // then is split into its channels.
    const QColor back = Rgb(ResolveColour(LumettaSettings().BackgroundColor));
    for (QScrollArea* box : Box) {
        QPalette palette = box->viewport()->palette();
        palette.setColor(QPalette::Window, back);
        box->viewport()->setPalette(palette);
        box->viewport()->setAutoFillBackground(true);
    }
    // The difference depends on the settings, so it is made again, unless its pane is hidden or no
    // file is named.
    if ((!LeftName.empty() || !RightName.empty()) && LumettaSettings().CompareStyle != 0) Recompare();
}

// ---- Loading and comparing -------------------------------------------------------------

void TLumettaForm::LoadFiles(const std::string& left, const std::string& right, uint16_t, bool localMode) {
    // Raising and activating can bring in events before the files are loaded. The flag keeps
    // CheckFiles and new drags out until Reload clears it.
    busy_ = true;
    raise();
    activateWindow();
    localMode_ = localMode;
    LeftName = left;
    RightName = right;
    Reload();
}

// Loads both named files anew and compares them, for a new pair as well as for F5. An empty name
// just leaves its side without a picture.
void TLumettaForm::Reload() {
    struct TBusy {
        TLumettaForm* form;
        // Done in a destructor because Recompare can throw: the wait cursor and busy_ must be
        // undone on that way out too, or CheckFiles would stay silent from then on.
        ~TBusy() {
            PopCursor();
            form->busy_ = false;
        }
    };
    busy_ = true;
    PushCursor(Qt::WaitCursor);
    TBusy done{this};
    Header->update();
    // The left name titles the window; the right one does so only when there is no left.
    const std::string& named = !LeftName.empty() ? LeftName : RightName;
    const std::string caption = named.empty() ? "" : ExtractNamePart(named) + " [" + Caption + "]";
    CopyItem->setEnabled(!caption.empty());
    Box[1]->setContextMenuPolicy(LeftName.empty() ? Qt::NoContextMenu : Qt::CustomContextMenu);
    Box[2]->setContextMenuPolicy(RightName.empty() ? Qt::NoContextMenu : Qt::CustomContextMenu);
    Box[0]->setContextMenuPolicy(caption.empty() ? Qt::NoContextMenu : Qt::CustomContextMenu);
    setWindowTitle(QString::fromStdString(caption.empty() ? Caption : caption));
    // An offset belongs to the pair it was set for, so a newly loaded pair starts at 0,0.
    SetOffset({0, 0});
    LoadSide(1);
    LoadSide(2);
    Recompare();
}

// Empties the side completely before reading, so a failed load leaves no picture of the previous
// file. The error is shown here and not passed on, which lets Reload go on with the other side.
void TLumettaForm::LoadSide(int side) {
    fileInfo_[side] = NoFileInfo();
    // The pane's view of the old bitmap goes before the bitmap does.
    Image[side]->Picture = QImage();
    // The difference is made from both sides, so its view goes as well, whichever side changes.
    Image[0]->Picture = QImage();
    comparison_.SetReader(side, nullptr);
    const std::string& name = side == 1 ? LeftName : RightName;
    if (name.empty()) return;
    const TFileServicesRec* services = PluginFileServices();
    // Asked before the file is read. If the file changes during the read, the next CheckFiles sees
    // a different stamp and offers to reload.
    if (services && services->GetFileInfo) services->GetFileInfo(name.c_str(), &fileInfo_[side]);
    try {
        comparison_.SetReader(side, std::make_unique<TLMReader>(name, localMode_, services));
    } catch (const EZVException& e) {
        // The message box needs the normal pointer while Reload still has the wait cursor pushed;
        // the pop brings that back.
        PushCursor(Qt::ArrowCursor);
        ShowPluginBox(TPluginBox::Error, "Error loading " + name + "\n\n" + e.what());
        PopCursor();
    }
}

// Takes fresh views of the bitmaps comparison_ now holds. It must run after each step that may
// have replaced or resized them, or the panes stay blank.
void TLumettaForm::ShowPictures() {
    for (int side : {1, 2}) {
        TLMReader* reader = comparison_.GetReader(side);
        Image[side]->Picture = reader ? ImageOf(reader->Bitmap()) : QImage();
    }
    // While a comparison is still due there is no valid difference to show, as after one that was
    // broken off.
    Image[0]->Picture = comparison_.Due() ? QImage() : ImageOf(comparison_.Difference());
    for (TPictureBox* image : Image)
        image->update();
}

void TLumettaForm::Recompare() {
    StatusText->clear();
    const TLumettaSettings s = LumettaSettings();
    // Compare may stretch a picture and so replace its pixels; a view kept across the call would
    // point to freed memory.
    for (TPictureBox* image : Image)
        image->Picture = QImage();
    try {
        comparison_.Compare(CompareOptionsOf(s, Offset().x(), Offset().y()), s.AutoStretch);
    } catch (...) {
        StatusText->setText("Load Cancelled");
        ShowPictures();
        throw;
    }
    ShowPictures();
    // A named side that could not be read leaves the pair unknown.
    const bool allRead = (LeftName.empty() || comparison_.GetReader(1)) && (RightName.empty() || comparison_.GetReader(2));
    // An unnamed side does not count as unread; only a name without a reader does.
    const TPictureVerdict verdict = allRead ? comparison_.Verdict() : pvOneMissing;
    // Indexed by the verdict, so the order of the texts must follow the values of TPictureVerdict.
    const char* texts[] = {"Images match", "", "Images are similar", "Images do not match"};
    StatusText->setText(texts[verdict]);
    // An unknown pair is not reported, so the host gets a result only from a comparison that took
    // place.
    if (verdict != pvOneMissing && Host().ReportResult)
        Host().ReportResult(static_cast<QWidget*>(this), CompareResultOf(verdict));
    UpdateControls();
    UpdateTexts();
    // With AutoZoom the factor depends on the new pictures, so it is worked out again; Relayout
    // ends in ApplyZoom by itself. Otherwise the factor stands and only the sizes change.
    if (s.AutoMode == 2)
        Relayout();
    else
        ApplyZoom();
}

// Compares size and time stamp of both files with what was noted at loading. While a load is
// running it does nothing, since the notes are then being replaced.
void TLumettaForm::CheckFiles() {
    if (busy_) return;
    const TFileServicesRec* services = PluginFileServices();
    bool changed = false;
    for (int side : {1, 2}) {
        const std::string& name = side == 1 ? LeftName : RightName;
        if (name.empty() || !services || !services->GetFileInfo) continue;
        TPluginFileInfoRec now = NoFileInfo();
        services->GetFileInfo(name.c_str(), &now);
        const TPluginFileInfoRec& was = fileInfo_[side];
        // Gathers over both sides without stopping at the first change, so that both notes are
        // brought up to date.
        changed |= now.FileSize != was.FileSize || now.ModifiedLow != was.ModifiedLow ||
                   now.ModifiedHigh != was.ModifiedHigh;
        // Noted before the question is asked: after a No, the same change does not raise the
        // question again.
        fileInfo_[side] = now;
    }
    if (!changed) return;
    if (QMessageBox::question(this, Caption, "File(s) changed on disk.  Reload?", QMessageBox::Yes | QMessageBox::No) ==
        QMessageBox::Yes)
        Reload();
}

// ---- Controls and texts ----------------------------------------------------------------

void TLumettaForm::UpdateControls() {
    // Style 0 hides the difference pane, and an offset means nothing without it. Tolerance and the
    // unimportant differences can be set in style 1 only.
    const TLumettaSettings s = LumettaSettings();
    Border[0]->setVisible(s.CompareStyle != 0);
    ResetOffsetItem->setEnabled(s.CompareStyle != 0 && Offset() != QPoint(0, 0));
    const bool tolerance = s.CompareStyle == 1;
    ToleranceEdit->setEnabled(tolerance);
    QPalette palette = ToleranceEdit->palette();
    // The edit takes the button colour while disabled, so that it looks out of use.
    palette.setColor(QPalette::Base, QApplication::palette().color(tolerance ? QPalette::Base : QPalette::Button));
    ToleranceEdit->setPalette(palette);
    SimilarAsExactItem->setEnabled(tolerance);
}

void TLumettaForm::UpdateTexts() {
    ZoomEdit->setEditText(QString("%1%").arg(LumettaSettings().ZoomFactor));
    Info[0]->setText(QString::asprintf("Offset (%d,%d)", Offset().x(), Offset().y()));
    for (int side : {1, 2}) {
        const TLMReader* reader = comparison_.GetReader(side);
        if (!reader) {
            Info[side]->clear();
            continue;
        }
        // Width and Height are those of the file, not of the stretched bitmap: a 6 x 4 picture
        // stretched to 12 x 9 still reads 6 x 4, followed by the note.
        QString text = QString::asprintf("%d x %d x %d", reader->Width(), reader->Height(), reader->BitsPerPixel());
        if (reader->Stretched()) text += " (stretched)";
        Info[side]->setText(text);
    }
}

// ---- Layout and zoom -------------------------------------------------------------------

void TLumettaForm::Relayout() {
    // Shares the panel out among two or three panes and, with AutoZoom, finds the factor for the
    // new boxes. The difference lies in the middle and takes what the division leaves over: 1000
    // pixels over three panes give 333, 334 and 333.
    const TLumettaSettings s = LumettaSettings();
    const bool shown = s.CompareStyle != 0;
    const QSize client = MainPanel->size();
    const int parts = shown ? 3 : 2;
    if (s.SideBySide) {
        const int w = client.width() / parts;
        Border[1]->setGeometry(0, 0, w, client.height());
        Border[2]->setGeometry(client.width() - w, 0, w, client.height());
        Border[0]->setGeometry(w, 0, std::max(0, client.width() - 2 * w), client.height());
    } else {
        const int h = client.height() / parts;
        Border[1]->setGeometry(0, 0, client.width(), h);
        Border[2]->setGeometry(0, client.height() - h, client.width(), h);
        Border[0]->setGeometry(0, h, client.width(), std::max(0, client.height() - 2 * h));
    }
    // Without AutoZoom the pictures keep their sizes, so moving the borders is enough.
    if (s.AutoMode != 2) return;
    // The largest ratio of picture to box over all panes and both directions. It stays 0 when
    // there is nothing to measure, and the factor is then left alone.
    double r = 0;
    for (int tag : {1, 2, 0}) {
        const bool used = tag == 0 ? shown : !(tag == 1 ? LeftName : RightName).empty();
        const QImage& picture = Image[tag]->Picture;
        if (!used || picture.isNull()) continue;
        // The box inside its border, less its frame.
        const int boxW = Border[tag]->width() - 2 * BorderWidth - 2 * BoxFrame;
        const int boxH = Border[tag]->height() - 2 * BorderWidth - Info[tag]->height() - 2 * BoxFrame;
        if (boxW <= 0 || boxH <= 0) continue;
        // A picture 800 wide in a box 300 wide gives 2.67. 100 / r is then 37.5 and the factor 37,
        // which draws it 296 wide. The small addition below keeps a quotient that falls just short
        // of a whole number from losing a full percent, and the factor does not go below 1.
        r = std::max({r, double(picture.height()) / boxH, double(picture.width()) / boxW});
    }
    // The largest whole factor at which every picture fits its box: a
    // factor rounded up would leave a sliver out of sight behind scroll bars.
    if (r > 0)
        UpdateLumettaSettings([r](TLumettaSettings& v) { v.ZoomFactor = std::max(1, int(std::floor(100 / r + 1e-9))); });
    UpdateTexts();
    ApplyZoom();
}

// Gives each image widget its zoomed size and, with AutoSize, fits the window around them. The
// scroll ranges follow from these sizes.
void TLumettaForm::ApplyZoom() {
    const TLumettaSettings s = LumettaSettings();
    const int zoom = s.ZoomFactor;
    auto scaled = [zoom](const QImage& picture) {
        if (picture.isNull()) return QSize(0, 0);
        // Multiplied in 64 bits, as width times factor can pass the range of an int. The division
        // cuts off: 3 pixels at 25% become 0, and paintEvent draws nothing for such a size.
        return QSize(int(int64_t(picture.width()) * zoom / 100), int(int64_t(picture.height()) * zoom / 100));
    };
    const QSize left = scaled(Image[1]->Picture), right = scaled(Image[2]->Picture);
    Image[1]->setFixedSize(left);
    Image[2]->setFixedSize(right);
    // The difference covers the larger width and the larger height: 400 x 300 and 300 x 500 give
    // 400 x 500.
    Image[0]->setFixedSize(left.expandedTo(right));
    QSize extent = LeftName.empty() ? QSize(0, 0) : left;
    if (!RightName.empty()) extent = extent.expandedTo(right);
    if (s.CompareStyle != 0) extent = extent.expandedTo(Image[0]->size());
    for (TPictureBox* image : Image)
        image->update();
    if (s.AutoMode != 1) return;
    sizing_ = true;
    // A maximized window would not take the size set below.
    setWindowState(Qt::WindowNoState);
    QSize needed(extent.width() + 2 * (BorderWidth + BoxFrame),
                 extent.height() + 2 * (BorderWidth + BoxFrame) + Info[1]->height());
    // All panes get the room of the largest picture. One 200 wide needs 212 with border and frame
    // on both sides, and three side by side need 636.
    const int parts = s.CompareStyle != 0 ? 3 : 2;
    if (s.SideBySide)
        needed.setWidth(needed.width() * parts);
    else
        needed.setHeight(needed.height() * parts);
    // size() less the panel is what menu, bars and header take up, so adding it turns the panel's
    // need into a window size. The limits come last, and scroll bars serve what does not fit. The
    // target is kept so that resizeEvent knows a late event for this size.
    sizingTarget_ = (size() + needed - MainPanel->size()).boundedTo(maximumSize()).expandedTo(minimumSize());
    resize(sizingTarget_);
    sizing_ = false;
}

// Tells the user's own resizing from the window's. An event may arrive after sizing_ is cleared,
// so the target size is compared too.
void TLumettaForm::resizeEvent(QResizeEvent* event) {
    TViewerForm::resizeEvent(event);
    // A size the user chose ends AutoSize; the window's own sizing does not.
    if (LumettaSettings().AutoMode == 1 && !sizing_ && event->size() != sizingTarget_ && isVisible())
        AutoModeClick(0, false);
}

// Mode 1 is AutoSize and 2 is AutoZoom; only one can be on. A click has already flipped the
// action's check mark, so that is the new state. With click false the mode is switched off, which
// other commands use when they set a size or factor of their own.
void TLumettaForm::AutoModeClick(int mode, bool click) {
    const int present = LumettaSettings().AutoMode;
    // Zero stands for whichever mode is on; if none is, nothing below applies.
    if (mode == 0) mode = present;
    if (mode == 1) {
        const bool on = click ? AutoSizeItem->isChecked() : false;
        AutoSizeItem->setChecked(on);
        if (on) AutoZoomItem->setChecked(false);
        // Switching off clears only this mode. If the other is the one stored, it stays.
        UpdateLumettaSettings([on](TLumettaSettings& v) { v.AutoMode = on ? 1 : v.AutoMode == 1 ? 0 : v.AutoMode; });
        if (on && click) ApplyZoom();
    } else if (mode == 2) {
        const bool on = click ? AutoZoomItem->isChecked() : false;
        AutoZoomItem->setChecked(on);
        if (on) AutoSizeItem->setChecked(false);
        UpdateLumettaSettings([on](TLumettaSettings& v) { v.AutoMode = on ? 2 : v.AutoMode == 2 ? 0 : v.AutoMode; });
        if (on && click) Relayout();
    }
}

// Steps to the neighbouring entry of ZoomList. From 120 that is 150 upwards and 100 downwards; at
// either end of the list the factor stays.
void TLumettaForm::ZoomClick(int direction) {
    // AutoZoom has to go first, or the next Relayout would overwrite the chosen factor.
    if (LumettaSettings().AutoMode == 2) AutoModeClick(2, false);
    const int present = LumettaSettings().ZoomFactor;
    int next = present;
    if (direction > 0) {
        for (int z : ZoomList)
            if (z > present) {
                next = z;
                break;
            }
    } else {
        // There is no break here: the list rises, so the last match is the nearest smaller entry.
        for (int z : ZoomList)
            if (z < present) next = z;
    }
    if (next == present) return;
    UpdateLumettaSettings([next](TLumettaSettings& v) { v.ZoomFactor = next; });
    UpdateTexts();
    ApplyZoom();
}

// Takes what stands in the zoom box, with or without the percent sign. Enter and the loss of focus
// can both lead here for one entry; the second time the value equals the stored factor and nothing
// happens.
void TLumettaForm::ZoomEditExit() {
    QString text = ZoomEdit->currentText().trimmed();
    if (text.endsWith('%')) text.chop(1);
    bool number = false;
    const int value = text.toInt(&number);
    if (number && value > 0 && value != LumettaSettings().ZoomFactor) {
        if (LumettaSettings().AutoMode == 2) AutoModeClick(2, false);
        UpdateLumettaSettings([value](TLumettaSettings& v) { v.ZoomFactor = value; });
        ApplyZoom();
    }
    // Runs for refused input too, so an empty text or a zero gives way to the factor in force.
    UpdateTexts();
}

void TLumettaForm::SetSideBySide(bool sideBySide) {
    // The marks are set before the early return, so they agree with the setting even when it does
    // not change.
    SideBySideItem->setChecked(sideBySide);
    OverUnderItem->setChecked(!sideBySide);
    if (LumettaSettings().SideBySide == sideBySide) return;
    UpdateLumettaSettings([sideBySide](TLumettaSettings& v) { v.SideBySide = sideBySide; });
    // AutoSize fits the window to the new direction first; the panes are then laid out in the size
    // it got.
    if (LumettaSettings().AutoMode == 1)
        ApplyZoom();
    Relayout();
}

// The style in force is ignored, which spares a comparison when its item is chosen again.
void TLumettaForm::SetCompareStyle(int style) {
    if (style < 0 || style > 3 || LumettaSettings().CompareStyle == style) return;
    UpdateLumettaSettings([style](TLumettaSettings& v) { v.CompareStyle = style; });
    StyleItems[style]->setChecked(true);
    UpdateControls();
    Recompare();
    // Showing or hiding the difference changes the number of panes, so their borders must move
    // even when the zoom stays.
    Relayout();
}

void TLumettaForm::SetTolerance(int tolerance) {
    UpdateLumettaSettings([tolerance](TLumettaSettings& v) { v.Tolerance = std::clamp(tolerance, 0, 255); });
    Recompare();
}

void TLumettaForm::ToggleSimilarAsExact() {
    // The setting is what gets flipped, and the check mark is then copied from it. The two agree
    // even if the call did not come from a click.
    UpdateLumettaSettings([](TLumettaSettings& v) { v.SimilarAsExact = !v.SimilarAsExact; });
    SimilarAsExactItem->setChecked(LumettaSettings().SimilarAsExact);
    Recompare();
}

void TLumettaForm::ToggleStretch() {
    UpdateLumettaSettings([](TLumettaSettings& v) { v.AutoStretch = !v.AutoStretch; });
    StretchItem->setChecked(LumettaSettings().AutoStretch);
    // The setting goes to Compare, which stretches the pictures or puts them back; no file name
    // changes, so no Reload is needed.
    Recompare();
}

void TLumettaForm::ResetOffset() {
    // A click on the offset label lands here even at 0,0, where comparing again would change
    // nothing.
    if (Offset() != QPoint(0, 0)) {
        SetOffset({0, 0});
        Recompare();
    }
    ResetOffsetItem->setEnabled(false);
}

// ---- Focus, scrolling and dragging -----------------------------------------------------------

void TLumettaForm::FocusBox(int tag) {
    focusedBox_ = tag;
    // The difference pane has no file, so the side last focused is remembered. Open and dropped
    // files then still have a side to go to.
    if (tag != 0) FocusedSide = tag;
    // setFocus comes back here through the FocusIn event. The box has the focus by then, so the
    // test ends the round.
    if (!Box[tag]->hasFocus()) Box[tag]->setFocus();
    for (int k = 0; k < 3; ++k) {
        QPalette palette = Border[k]->palette();
        palette.setColor(QPalette::Window,
                         QApplication::palette().color(k == tag ? QPalette::Highlight : QPalette::Button));
        Border[k]->setPalette(palette);
    }
    Header->update();
}

// Scrolls all panes to the same fraction of their own range, as the ranges differ with the picture
// sizes. At 0.5, ranges of 300 and 101 give 150 and 50.
void TLumettaForm::ScrollAllTo(double fx, double fy) {
    // setValue sends valueChanged, which calls BoxScrolled. Without the flag each pane would set
    // the others again with its rounded value.
    syncing_ = true;
    for (QScrollArea* box : Box) {
        box->horizontalScrollBar()->setValue(int(std::floor(box->horizontalScrollBar()->maximum() * fx)));
        box->verticalScrollBar()->setValue(int(std::floor(box->verticalScrollBar()->maximum() * fy)));
    }
    syncing_ = false;
}

namespace {

// A range of 0 means the picture fits, and would otherwise divide by zero. The clamp lets callers
// pass positions beyond either end, such as -5 from an arrow key at the left edge.
double Fraction(int position, int range) {
    return range <= 0 ? 0.0 : std::clamp(double(position) / range, 0.0, 1.0);
}

} // namespace

void TLumettaForm::BoxScrolled(int tag) {
    if (syncing_) return;
    const QScrollBar* h = Box[tag]->horizontalScrollBar();
    const QScrollBar* v = Box[tag]->verticalScrollBar();
    ScrollAllTo(Fraction(h->value(), h->maximum()), Fraction(v->value(), v->maximum()));
}

// Returns false for other keys so that they go on to the box. In the difference pane the arrows
// move the offset by 1 or, with Ctrl, 5 picture pixels; in the others they scroll by 5 or 20
// screen pixels.
bool TLumettaForm::ArrowKey(int tag, int key, bool control) {
    int dx = 0, dy = 0;
    switch (key) {
    case Qt::Key_Left:
        dx = -1;
        break;
    case Qt::Key_Right:
        dx = 1;
        break;
    case Qt::Key_Up:
        dy = -1;
        break;
    case Qt::Key_Down:
        dy = 1;
        break;
    default:
        return false;
    }
    if (tag == 0) {
        const int step = control ? 5 : 1;
        SetOffset(Offset() + QPoint(dx * step, dy * step));
        Recompare();
        return true;
    }
    const int step = control ? 20 : 5;
    const QScrollBar* h = Box[tag]->horizontalScrollBar();
    const QScrollBar* v = Box[tag]->verticalScrollBar();
    ScrollAllTo(Fraction(h->value() + dx * step, h->maximum()), Fraction(v->value() + dy * step, v->maximum()));
    return true;
}

// Receives the events of all watched widgets before they do. Returning true ends an event here,
// while false or the base call at the end lets it reach its widget.
bool TLumettaForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ZoomEdit->lineEdit() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            Guarded([this] { ZoomEditExit(); });
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            // An empty text is no number, so ZoomEditExit keeps the factor and writes it back:
            // Escape undoes the entry.
            ZoomEdit->setEditText("");
            Guarded([this] { ZoomEditExit(); });
            return true;
        }
        // Digits, the percent sign and Backspace go through; any other key beeps and is swallowed.
        const QString text = key->text();
        if (key->key() == Qt::Key_Backspace || (text.size() == 1 && (text[0].isDigit() || text[0] == '%')))
            return false;
        QApplication::beep();
        return true;
    }
    // Falls through rather than returning true, as the line edit must see its own loss of focus.
    if (watched == ZoomEdit->lineEdit() && event->type() == QEvent::FocusOut) Guarded([this] { ZoomEditExit(); });
    if (watched == Info[0] && event->type() == QEvent::MouseButtonRelease) {
        Guarded([this] { ResetOffset(); });
        return true;
    }
    if (watched == Header) {
        // The first press of a double click has already focused the half under the pointer, so
        // OpenFile asks for that side.
        if (event->type() == QEvent::MouseButtonDblClick) {
            Guarded([this] { OpenFile(); });
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress) {
            FocusBox(static_cast<QMouseEvent*>(event)->position().x() > Header->width() / 2 ? 2 : 1);
            return true;
        }
    }
    for (int tag = 0; tag < 3; ++tag) {
        if (watched == Box[tag]) {
            // The event is not held back, so the box still gets it after the borders are painted.
            if (event->type() == QEvent::FocusIn) FocusBox(tag);
            // Leaving a box shows in its border; the box stays the one copying acts on.
            if (event->type() == QEvent::FocusOut) {
                // focusedBox_ is left alone here; only the colour changes.
                QPalette palette = Border[tag]->palette();
                palette.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
                Border[tag]->setPalette(palette);
            }
            if (event->type() == QEvent::KeyPress) {
                auto* key = static_cast<QKeyEvent*>(event);
                bool handled = false;
                Guarded([&] { handled = ArrowKey(tag, key->key(), key->modifiers() & Qt::ControlModifier); });
                if (handled) return true;
            }
        }
        if (watched != Image[tag] && watched != Box[tag]->viewport()) continue;
        // The cast parts mouse events from all others, such as painting and wheel events, which
        // pass on untouched.
        auto* mouse = dynamic_cast<QMouseEvent*>(event);
        if (!mouse) continue;
        // Screen coordinates are used because scrolling moves the image under the pointer, and
        // positions relative to it would shift along.
        const QPoint at = mouse->globalPosition().toPoint();
        if (event->type() == QEvent::MouseButtonPress) {
            FocusBox(tag);
            // Other buttons only take the focus. Their event goes on, so the context menu can open
            // and already finds the right pane in focusedBox_.
            if (mouse->button() != Qt::LeftButton) return false;
            dragStart_ = tag == 0 ? Offset()
                                  : QPoint(Box[tag]->horizontalScrollBar()->value(), Box[tag]->verticalScrollBar()->value());
            reference_ = at;
            moved_ = false;
            dragging_ = true;
            Box[tag]->viewport()->setCursor(Qt::PointingHandCursor);
            return true;
        }
        if (event->type() == QEvent::MouseMove && dragging_) {
            if (!moved_) {
                // A press becomes a drag after 4 pixels in either direction. The reference then
                // moves to that point, so the picture does not jump by the distance already
                // covered.
                if (std::abs(at.x() - reference_.x()) < 4 && std::abs(at.y() - reference_.y()) < 4) return true;
                moved_ = true;
                reference_ = at;
            }
            if (tag == 0) {
                const double zoom = LumettaSettings().ZoomFactor;
                // Turns screen distance into picture pixels: 10 on the screen at 50% are an offset
                // of 20.
                const QPoint step(int(std::lround((at.x() - reference_.x()) * 100 / zoom)),
                                  int(std::lround((at.y() - reference_.y()) * 100 / zoom)));
                // The offset grows by the step since the last event, so the reference has to
                // follow the pointer.
                reference_ = at;
                if (step != QPoint(0, 0)) {
                    SetOffset(Offset() + step);
                    Guarded([this] { Recompare(); });
                }
            } else {
                const QScrollBar* h = Box[tag]->horizontalScrollBar();
                const QScrollBar* v = Box[tag]->verticalScrollBar();
                // Always measured from the start of the drag, so rounding in ScrollAllTo does not
                // add up. The sign makes the picture follow the hand: 30 pixels to the left raise
                // the scroll value by 30.
                ScrollAllTo(Fraction(dragStart_.x() + reference_.x() - at.x(), h->maximum()),
                            Fraction(dragStart_.y() + reference_.y() - at.y(), v->maximum()));
            }
            return true;
        }
        // Only the release that ends a drag is taken; a release of another button before it would
        // end the drag as well.
        if (event->type() == QEvent::MouseButtonRelease && dragging_) {
            dragging_ = false;
            Box[tag]->viewport()->unsetCursor();
            return true;
        }
    }
    return TViewerForm::eventFilter(watched, event);
}

// ---- Files, clipboard and help ---------------------------------------------------------

void TLumettaForm::Copy() {
    // The last focused file pane is used unless the difference has the focus.
    const QImage& picture = Image[focusedBox_ == 0 ? 0 : FocusedSide]->Picture;
    if (picture.isNull()) return;
    // The pane's image only borrows its pixels, so the clipboard gets a deep copy that outlives
    // the next load. It has the full size of the bitmap, not the zoomed one.
    QApplication::clipboard()->setImage(picture.copy());
}

void TLumettaForm::OpenFile() {
    // A reference, so the chosen name goes straight into the form; a cancelled dialog leaves it
    // unchanged.
    std::string& name = FocusedSide == 2 ? RightName : LeftName;
    const QString chosen = QFileDialog::getOpenFileName(
        this, FocusedSide == 2 ? "Open File - Right Side" : "Open File - Left Side", QString::fromStdString(name),
        OpenFilter);
    if (chosen.isEmpty()) return;
    name = chosen.toStdString();
    Reload();
}

void TLumettaForm::OpenWithAssociatedApp() {
    const std::string& name = FocusedSide == 2 ? RightName : LeftName;
    if (!name.empty()) ShellOpenDocument(name, ExtractFolderPart(name));
}

// The place of the drop picks the side: half of the header first, then the left or right pane.
// Anywhere else, the difference pane included, the focused side is used. A second file goes to the
// opposite side and replaces its name; with one file the other side stays.
void TLumettaForm::DropFiles(const std::vector<std::string>& files, const QPoint& at) {
    if (files.empty()) return;
    raise();
    activateWindow();
    int side = FocusedSide;
    const QPoint inHeader = Header->mapFrom(this, at);
    if (Header->rect().contains(inHeader))
        side = inHeader.x() < Header->width() / 2 ? 1 : 2;
    else if (Box[1]->rect().contains(Box[1]->mapFrom(this, at)))
        side = 1;
    else if (Box[2]->rect().contains(Box[2]->mapFrom(this, at)))
        side = 2;
    FocusBox(side);
    (side == 2 ? RightName : LeftName) = files[0];
    if (files.size() > 1) (side == 2 ? LeftName : RightName) = files[1];
    Reload();
}

void TLumettaForm::dragEnterEvent(QDragEnterEvent* event) {
    // Refused during a load, since a drop would start another Reload inside the running one.
    if (event->mimeData()->hasUrls() && !busy_) event->acceptProposedAction();
}

void TLumettaForm::dropEvent(QDropEvent* event) {
    const std::vector<std::string> files = DroppedFiles(*event->mimeData(), 2);
    event->acceptProposedAction();
    // Relative to the form, which is what the mapFrom calls in DropFiles expect.
    const QPoint at = event->position().toPoint();
    Guarded([&] { DropFiles(files, at); });
}

void TLumettaForm::ShowHelp() {
    // The help pages lie beside the plug-in, in a folder of its name.
    Dl_info info{};
    std::string page;
    // The address of a function in this module makes dladdr name the module's own file, wherever
    // it is installed. Asking for the program's path would give the host's instead.
    if (::dladdr(reinterpret_cast<void*>(&NoFileInfo), &info) && info.dli_fname)
        page = (std::filesystem::path(info.dli_fname).parent_path() / Caption / "Overview.html").string();
    // With an error code, exists reports a path it cannot examine as absent instead of throwing,
    // and the message below is shown.
    std::error_code ec;
    if (page.empty() || !std::filesystem::exists(page, ec)) {
        ShowPluginBox(TPluginBox::Information, "HTML help not installed");
        return;
    }
    ShellOpenDocument(page, ExtractFolderPart(page));
}
