// The spreadsheet library's part in writing a workbook, shared by both writers (the library's own
// and the streamed one): the cell formats, made once per fill and font, and the package the
// library writes with the workbook's sheets in order.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "formats/workbookxlsx.h is a file-format header of the platform layer (the workbook's file writers), above this layer"
#endif

#include <cstdint>
#include <functional>
#include <map>

#include <QString>
#include <xlsxwriter.h>

#include "formats/workbook.h"

// The library's format of each fill and font a cell has, made when a cell first asks for it.
class XlsxFormats {
public:
    explicit XlsxFormats(lxw_workbook* book) : book_(book) {}
    // Null for a cell with neither fill nor font colour.
    lxw_format* Format(int32_t fill, int32_t font);

private:
    lxw_workbook* book_;
    std::map<int64_t, lxw_format*> formats_;
};

// The sheet's column widths given to the library's sheet.
lxw_error SetColumnWidths(const XlsSheet& s, lxw_worksheet* ws);

// Sets *error to the failure to write the workbook at path, for reason; false.
bool WorkbookWriteFailure(const QString& path, const QString& reason, QString* error);

// The library's workbook writing its package to packagePath; null with *reason when it cannot start.
lxw_workbook* StartXlsxPackage(const QString& packagePath, QString* reason);

// Fills a sheet the library has just added (number: 1-based, in workbook order); false with *reason.
using XlsxSheetFiller = std::function<bool(int number, const XlsSheet& s, lxw_worksheet* ws, QString* reason)>;

// Adds wb's sheets to book in order, each filled by fill, the active one marked, then closes book,
// which writes its package. False with *reason; book is closed either way.
bool WriteXlsxPackage(lxw_workbook* book, const XlsWorkbook& wb, const XlsxSheetFiller& fill, QString* reason);
