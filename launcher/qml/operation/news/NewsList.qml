import QtQuick 2.15
import QtQuick.Controls 2.15
import "../OperationRequests.js" as Requests

// The articles of one news tab, three per page; the row after the last article loads the next
// page or says that there is none.
Item {
    id: newsList

    signal linkActivated(string url)

    property string tabId: ""
    property int lastPage: 0
    property bool loading: false
    property bool atEnd: false
    property int articleCount: 0
    // What the row after the articles shows: "more" (load more), "end", "busy" or "" (nothing).
    readonly property string extraRow: loading ? (articleCount > 3 ? "busy" : "")
                                               : (!atEnd ? "more" : (articleCount > 3 ? "end" : ""))
    readonly property alias rows: rowModel
    readonly property alias view: view

    function loadNextPage() {
        if (loading || atEnd)
            return
        var page = lastPage + 1
        loading = true
        Requests.requestNewsPage(tabId, page, function (result) {
            // Gone while the request ran: nothing to show it in.
            if (!newsList)
                return
            // Every completion ends the loading, failures included, so the row can be used again.
            newsList.loading = false
            if (result === null)
                return
            var pageNum = isFinite(result.pageNum) ? result.pageNum : page
            newsList.lastPage = pageNum
            newsList.atEnd = pageNum === result.pages || result.articles.length === 0
            if (result.articles.length === 0)
                return
            if (rowModel.count > 0 && rowModel.get(rowModel.count - 1).kind === "more")
                rowModel.remove(rowModel.count - 1)
            for (var i = 0; i < result.articles.length; ++i) {
                var article = result.articles[i]
                rowModel.append({ kind: "article",
                                  title: article.title === undefined || article.title === null ? "" : String(article.title),
                                  date: Requests.datePart(article.startTime),
                                  link: article.link === undefined || article.link === null ? "" : String(article.link) })
            }
            newsList.articleCount += result.articles.length
            rowModel.append({ kind: "more", title: "", date: "", link: "" })
        })
    }

    ListModel {
        id: rowModel
    }

    ListView {
        id: view
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: rowModel

        delegate: Loader {
            width: view.width
            sourceComponent: kind === "article" ? articleRow : moreRow
            property int rowIndex: index
            property string rowTitle: title
            property string rowDate: date
            property string rowLink: link
        }
    }

    Component {
        id: articleRow

        Item {
            height: 32

            Text {
                anchors.left: parent.left
                anchors.leftMargin: 4
                anchors.right: dateText.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                elide: Text.ElideRight
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: "#f3eed5"
                text: rowTitle
            }

            Text {
                id: dateText
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: "#f3eed5"
                opacity: 0.8
                text: rowDate
            }

            Image {
                visible: rowIndex < newsList.articleCount - 1
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                width: 464
                height: 6
                source: "qrc:/operation/img/news_separator.png"
            }

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: newsList.linkActivated(rowLink)
            }
        }
    }

    Component {
        id: moreRow

        Item {
            objectName: "moreRow"
            height: 20
            readonly property string mode: newsList.extraRow

            Text {
                anchors.centerIn: parent
                visible: parent.mode === "more" || parent.mode === "end"
                font.pixelSize: 12
                color: "#f3eed5"
                opacity: 0.6
                text: parent.mode === "more" ? "点击加载更多" : "没有更多了"
            }

            BusyIndicator {
                anchors.centerIn: parent
                width: 20
                height: 20
                visible: parent.mode === "busy"
                running: visible
            }

            MouseArea {
                anchors.fill: parent
                enabled: parent.mode === "more"
                cursorShape: Qt.PointingHandCursor
                onClicked: newsList.loadNextPage()
            }
        }
    }

    Component.onCompleted: loadNextPage()
}
